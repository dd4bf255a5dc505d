// What the whole-expansion fuzz targets share: an observer that answers every question, and a folder on
// tmpfs holding the archive, the destination and an "outside" folder that must stay empty.
#pragma once

#include "Expander.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

class Quiet : public pkunzip::ExpandObserver {
public:
    explicit Quiet(pkunzip::ReplaceChoice replace) : m_replace(replace) { }

    void expanded(const std::string &) override { }
    void problem(const pkunzip::Problem &problem) override
    {
        if (problem.what.empty())
            std::abort(); // every problem is explained
    }
    pkunzip::ReplaceChoice askReplace(const std::string &, const std::string &) override { return m_replace; }
    // The seeds' passwords ("fuzz", then "fuzz2" for the entries the first does not open); asked once
    // more, skip the protected entries.
    std::optional<std::string> askPassword(const std::string &, bool) override
    {
        switch (m_asked++) {
        case 0:
            return "fuzz";
        case 1:
            return "fuzz2";
        default:
            return std::nullopt;
        }
    }

private:
    pkunzip::ReplaceChoice m_replace;
    unsigned m_asked = 0;
};

class Sandbox {
public:
    explicit Sandbox(const std::string &archiveName)
        : m_archiveName(archiveName)
    {
        char tmpl[] = "/dev/shm/pkunzip-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl))
            std::abort();
        m_root = tmpl;
        ::mkdir((m_root + "/outside").c_str(), 0755);
    }

    std::string archive() const { return m_root + '/' + m_archiveName; }
    const std::string &archiveName() const { return m_archiveName; }
    std::string destination() const { return m_root + "/dest"; }

    /** Writes the input as the archive, and makes an empty destination. */
    void prepare(const uint8_t *data, size_t size) const
    {
        const int fd = ::open(archive().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, data, size) != ssize_t(size))
            std::abort();
        ::close(fd);
        ::mkdir(destination().c_str(), 0755);
    }

    /** Aborts when anything appeared beside the archive and the destination; then empties the destination. */
    void checkAndClear() const
    {
        expectOnly(m_root, { m_archiveName, "dest", "outside" });
        expectOnly(m_root + "/outside", {});
        ::chmod(destination().c_str(), 0755);
        ::nftw(destination().c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    }

private:
    static int removeOne(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

    static void expectOnly(const std::string &folder, std::initializer_list<std::string> allowed)
    {
        DIR *d = ::opendir(folder.c_str());
        if (!d)
            std::abort();
        while (dirent *e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..")
                continue;
            bool ok = false;
            for (const std::string &a : allowed)
                ok = ok || n == a;
            if (!ok)
                std::abort();
        }
        ::closedir(d);
    }

    std::string m_archiveName;
    std::string m_root;
};

} // namespace fuzz
