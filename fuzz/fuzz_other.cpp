// libFuzzer target over the other kinds of archive (tar and its compressions, 7z, rar, cpio, disc
// images, single compressed files): each input is written to a file, listed, tested and expanded into a
// fresh folder, and nothing may appear outside that folder.
#include "Expander.h"
#include "Listing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

namespace {

class Quiet : public pkunzip::ExpandObserver {
public:
    void expanded(const std::string &) override { }
    void problem(const pkunzip::Problem &problem) override
    {
        if (problem.what.empty())
            std::abort(); // every problem is explained
    }
    pkunzip::ReplaceChoice askReplace(const std::string &, const std::string &) override
    {
        return { pkunzip::ReplaceAnswer::KeepBoth, false };
    }
};

int removeOne(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

std::string root()
{
    static std::string r;
    if (r.empty()) {
        char tmpl[] = "/dev/shm/pkunzip-fuzz-other-XXXXXX";
        if (!::mkdtemp(tmpl))
            std::abort();
        r = tmpl;
        ::mkdir((r + "/outside").c_str(), 0755);
    }
    return r;
}

// The root may hold only the archive, the destination and the empty "outside" folder.
void checkNothingOutside(const std::string &r)
{
    DIR *d = ::opendir(r.c_str());
    while (dirent *e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != "in.tar.gz" && n != "dest" && n != "outside")
            std::abort();
    }
    ::closedir(d);
    DIR *o = ::opendir((r + "/outside").c_str());
    while (dirent *e = ::readdir(o)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            std::abort();
    }
    ::closedir(o);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string r = root();
    const std::string archive = r + "/in.tar.gz";
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, data, size) != ssize_t(size))
        std::abort();
    ::close(fd);
    ::mkdir((r + "/dest").c_str(), 0755);
    pkunzip::ExpandRequest request;
    request.archive = archive;
    request.archiveLabel = "in.tar.gz";
    request.destination = r + "/dest";
    request.existing = pkunzip::ExistingFiles::Ask;
    for (int round = 0; round < 2; ++round) { // the second round meets every name existing already
        Quiet quiet;
        pkunzip::Expander expander(request, quiet);
        expander.run();
    }
    {
        Quiet quiet;
        pkunzip::ExpandRequest test = request;
        test.testOnly = true;
        pkunzip::Expander expander(test, quiet);
        expander.run();
        std::FILE *null = std::fopen("/dev/null", "w");
        pkunzip::listArchive(test, quiet, null, false);
        std::fclose(null);
    }
    checkNothingOutside(r);
    ::nftw((r + "/dest").c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
