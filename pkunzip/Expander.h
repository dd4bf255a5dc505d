// The expansion engine: reads an archive and writes its entries safely below a destination folder, in
// parallel.
#pragma once

#include "ZipArchive.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <time.h>

namespace pkunzip {

/** The exit statuses of the program; --help lists them. */
enum ExitStatus : int {
    ExitOk = 0, // every entry was expanded
    ExitSomeNotExpanded = 1, // some entries were not expanded (each one reported); the others were
    ExitUsage = 2, // the command line was wrong
    ExitArchiveUnreadable = 3, // the archive is missing, a folder, unreadable, or not a usable zip archive
    ExitDestinationUnusable = 4, // the destination folder cannot be found, made or written to
    ExitNoSpace = 5, // not enough free space in the destination; nothing was written
    ExitCancelled = 6, // the user cancelled; files already expanded were kept, no partial file is left
    ExitNotZip = 7, // the archive is another kind of file (another archive format, a web page, empty)
};

/** What is done with an existing file of the same name. */
enum class ReplaceAnswer : uint8_t {
    Replace, // write the archive's file in its place
    Keep, // keep the existing file, skip the archive's
    KeepBoth, // write the archive's file under a free name: "name (2).ext"
    Cancel, // stop the whole run, as Cancel does
};

/** An answer to "replace an existing file?", for this file alone or for every remaining one. */
struct ReplaceChoice {
    ReplaceAnswer answer = ReplaceAnswer::Keep;
    bool forAll = false;
};

/** One thing that was not done: which file, what went wrong, and what the user can do about it. */
struct Problem {
    enum class Kind : uint8_t {
        Damaged, // the entry's data or record is damaged
        Skipped, // the entry was not expanded for another reason (unsafe, unsupported, in the way, ...)
        Run, // the run as a whole could not go on (archive, destination, space)
    };
    Kind kind = Kind::Skipped;
    std::string file; // the entry as named in the archive, printable; empty for the run as a whole
    std::string what; // what went wrong, without a full stop
    std::string todo; // what to do, a sentence or two
    bool testing = false; // met while testing: nothing was to be expanded

    /** The problem on one line: "\"a.txt\" was not expanded: WHAT. TODO" ("failed the test", "was not tested") */
    std::string text() const;
};

/** Receives what the engine does. All but askReplace() may be called from several threads at once. */
class ExpandObserver {
public:
    virtual ~ExpandObserver() = default;
    /** A file, folder or link was written (or tested); path is relative to the destination, "/"-separated. */
    virtual void expanded(const std::string &path) = 0;
    /** An existing file was kept as the user chose. */
    virtual void kept(const std::string &) { }
    /** Something was not done. */
    virtual void problem(const Problem &problem) = 0;
    /** Asked on the engine's thread, before any file is written, for each existing name when asking is on. */
    virtual ReplaceChoice askReplace(const std::string &path, const std::string &destination) = 0;
    /**
     * Asked on the engine's thread, before anything is written, when the archive holds password-protected
     * entries: the password for path, again after a wrong one. No answer skips the protected entries.
     */
    virtual std::optional<std::string> askPassword(const std::string &path, bool again)
    {
        (void)path;
        (void)again;
        return std::nullopt;
    }
};

/** What happens to a file that exists already in the destination. */
enum class ExistingFiles : uint8_t {
    Report, // keep it and report it: nobody was there to ask
    Ask, // ask the observer
    Replace, // replace it without asking (-o)
    Keep, // keep it without asking (-n)
};

struct ExpandRequest {
    std::string archive; // native path of the archive
    std::string archiveLabel; // the archive as the user named it, for messages
    std::string destination; // native path of the destination folder
    bool makeDestination = false; // the destination does not exist yet: make it (its parent must exist)
    bool intoNewFolder = false; // make a new folder beside the archive, named after it (destination unused)
    bool testOnly = false; // check every entry's data, write nothing
    ExistingFiles existing = ExistingFiles::Report;
    unsigned threads = 0; // 0: one per available processor
    std::string passwordFile; // when not empty, every line of it is a password to try, and nobody is asked
};

/** The name that --into-new-folder gives the folder for an archive: its name without the extension. */
std::string folderNameFor(const std::string &archiveFileName);

/** "name (2).ext" for "name.ext" and n = 2. */
std::string numberedName(const std::string &name, unsigned n);

/** The name of a compression method, as listings and messages show it. */
std::string methodName(uint16_t method);

/** An entry's modification time as it is restored; false when it has none that can be used. */
bool entryModificationTime(const ZipEntry &entry, timespec *t);

/** Expands one archive. run() does the work; the other members may be read from another thread meanwhile. */
class Expander {
public:
    Expander(ExpandRequest request, ExpandObserver &observer);
    ~Expander();
    Expander(const Expander &) = delete;
    Expander &operator=(const Expander &) = delete;

    /** Expands the archive and returns the exit status. Problems go to the observer as they happen. */
    int run();

    /** Opens and reads the archive alone (for a listing); false when it cannot be used, reported. */
    bool open() { return openArchive(); }
    const ZipArchive &archive() const { return m_archive; }
    /** The archive turned out to be another kind of file (reported). */
    bool notZip() const { return m_notZip; }
    /** The archive is another kind that is expanded all the same (tar, 7z, ...): see OtherArchive.h. */
    bool otherKind() const { return m_other; }

    /**
     * Stops soon, even inside a large entry: the file being written is removed, files already finished
     * are kept.
     */
    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

    /** The expanded size of all files to write, and of those dealt with so far (written or reported). */
    uint64_t bytesTotal() const { return m_bytesTotal.load(std::memory_order_relaxed); }
    uint64_t bytesDone() const { return m_bytesDone.load(std::memory_order_relaxed); }
    /** bytesDone() plus an estimate for the large entries being inflated right now: for a progress bar. */
    uint64_t progressBytes() const;
    /** The name of a large entry being expanded, else of the entry started last, or an empty string. */
    std::string currentName() const;
    /** The folder expanded into: the request's, or the one --into-new-folder made (or its top-level folder). */
    std::string destination() const;
    /** The destination was made by this run and removed again because nothing was put in it. */
    bool destinationRemoved() const { return m_destinationRemoved; }

    unsigned filesToExpand() const
    {
        return unsigned(m_fileOrder.size() + m_links.size()) + m_otherFiles.load(std::memory_order_relaxed);
    }
    unsigned filesExpanded() const { return m_filesDone.load(std::memory_order_relaxed); }
    unsigned filesKept() const { return m_kept.load(std::memory_order_relaxed); }
    unsigned filesSkipped() const { return m_skipped.load(std::memory_order_relaxed); }
    unsigned filesDamaged() const { return m_damaged.load(std::memory_order_relaxed); }
    /** Files a test read whole, but that a check failing after them leaves unvouched for. */
    unsigned filesUnvouched() const { return m_unvouched.load(std::memory_order_relaxed); }
    unsigned problemCount() const { return m_problems.load(std::memory_order_relaxed); }

private:
    friend class OtherExpansion; // expands the other kinds through the same destination and counters

    enum class Kind : uint8_t { File, Folder, Link };
    enum class OnExisting : uint8_t { Report, Replace, Keep, KeepBoth };
    struct Job {
        uint32_t entry; // index in the archive
        int32_t folder; // index of the containing folder in m_folders, -1 for the destination itself
        Kind kind;
        OnExisting onExisting = OnExisting::Report; // what to do when the name exists already
        // A name the archive holds more than once (one that was added to holds the newer copy later):
        // its index in m_nameWriter, else -1; and how many files of the name come before this one.
        int32_t sameName = -1;
        uint32_t round = 0;
        bool hasTime = false;
        mode_t mode = 0;
        timespec mtime {};
        std::string path; // relative, "/"-separated, printable
        std::string name; // last part, as created
    };
    struct Folder {
        std::string name; // its own name; the path is found through the parents
        int32_t parent = -1;
        int32_t job = -1; // the archive's own entry for this folder, if any
        int fd = -1;
        bool created = false;
        bool failed = false;
    };
    struct Worker;
    struct InFlight {
        std::atomic<uint64_t> size { 0 }; // 0: no large entry in progress
        std::atomic<int64_t> startNs { 0 };
        std::atomic<uint32_t> mibPerSecond { 300 }; // the speed the estimate assumes for it
        std::atomic<int64_t> job { -1 }; // the entry this worker has in hand
    };

    void report(
        Problem::Kind kind, const std::string &file, const std::string &what, const std::string &todo);
    void runProblem(const std::string &what, const std::string &todo)
    {
        report(Problem::Kind::Run, std::string(), what, todo);
    }
    /**
     * A folder that cannot be made or opened in parentFd, named once: not a file itself, it is not
     * counted; each file meant for it is counted as skipped when it comes.
     */
    void reportFolder(const std::string &path, int parentFd, const std::string &name, int mkdirErr, int openErr);
    bool openArchive();
    bool makeNewFolder();
    void removeEmptyDestination();
    bool openDestination();
    bool makeDestination();
    void plan();
    bool checkSpace();
    void makeFolders();
    int folderFd(int32_t folder, bool *mustClose);
    bool folderUsable(int32_t folder) const { return folder < 0 || !m_folders[folder].failed; }
    void askAboutExisting();
    void obtainPassword();
    bool askPasswordFor(const Job &job, const uint8_t *data, bool again);
    bool askForDeferred();
    bool readPasswordLines();
    std::optional<std::string> readPasswordFile(); // its first line
    const uint8_t *packedData(
        Worker &w, const Job &job, const ZipEntry &e, uint64_t *packedSize, const uint8_t **raw, size_t *next);
    enum class Opened : uint8_t { Ok, NoneFits, Damaged, Unsupported, NoMemory, Changed };
    Opened openEncrypted(Worker &w, const ZipEntry &e, const uint8_t *data, size_t *next, const uint8_t **plain,
        uint64_t *plainSize);
    const uint8_t *decryptEntry(Worker &w, const Job &job, const ZipEntry &e, const uint8_t *data, size_t *next,
        uint64_t *plainSize);
    void reportLocked(const Job &job);
    void findRepeatedNames();
    enum class OwnCopy : uint8_t { None, Earlier, Later };
    OwnCopy ownCopy(const Job &job) const;
    void noteWritten(const Job &job, const std::string &madeAs);
    void expandAll();
    void expandPass(const std::vector<uint32_t> &jobs);
    void expandFiles();
    void workerLoop(Worker &w);
    void expandFile(Worker &w, const Job &job);
    void testFile(Worker &w, const Job &job);
    enum class Outcome : uint8_t { Written, Damaged, WriteFailed, Cancelled };
    Outcome writeContents(
        Worker &w, int fd, const ZipEntry &e, const uint8_t *data, uint64_t packedSize, Problem *why);
    Outcome writeEntry(Worker &w, int fd, const ZipEntry &e, const uint8_t *raw, const uint8_t *data,
        uint64_t packedSize, size_t next, Problem *why);
    Outcome inflateLarge(Worker &w, const ZipEntry &e, const uint8_t *data, uint64_t packedSize, uint8_t *out,
        const char **damage);
    int openKeepingBoth(int dirFd, const Job &job, std::string *name);
    void makeLinks();
    bool linkStaysInside(int32_t folder, const std::string &target) const;
    void removeEmptyFolders();
    void finishFolders();
    std::string folderPath(int32_t folder) const;
    std::string destinationName(const Job &job) const;

    ExpandRequest m_request;
    ExpandObserver &m_observer;
    ZipArchive m_archive;
    const uint8_t *m_map = nullptr;
    size_t m_mapSize = 0;
    int m_destFd = -1;
    bool m_destIsTmpfs = false;
    bool m_keepFolderFds = true;
    mode_t m_umask = 022;

    std::vector<Job> m_jobs;
    std::vector<Folder> m_folders;
    std::vector<uint32_t> m_fileOrder; // indexes of file jobs, large ones first
    std::vector<uint32_t> m_links;
    // Names met more than once: the highest round of a file among them (0: none), and for each name the
    // job that wrote it last in this run (-1: none yet). Files of one name are written round by round,
    // one at a time, so that each name's slot is only touched by one worker at once.
    uint32_t m_rounds = 0;
    std::vector<int32_t> m_nameWriter;
    bool m_hasEncrypted = false; // some file or link to write is password-protected
    // The passwords given so far, each tried on every protected entry. They are added only between the
    // passes of the workers, which read them meanwhile.
    std::vector<std::string> m_passwords;
    bool m_mayAsk = true; // a password may still be asked for (not from a file, not skipped)
    bool m_passwordWasWrong = false; // the last asking ended with a wrong password
    std::mutex m_deferredMutex;
    std::vector<uint32_t> m_deferred; // file jobs whose password is not among those known: asked for later
    const std::vector<uint32_t> *m_pass = &m_fileOrder; // the file jobs the workers go through now
    std::atomic<size_t> m_nextFile { 0 };

    std::atomic<bool> m_cancelled { false };
    std::atomic<uint64_t> m_bytesTotal { 0 };
    std::atomic<uint64_t> m_bytesDone { 0 };
    std::atomic<unsigned> m_filesDone { 0 };
    std::atomic<unsigned> m_problems { 0 };
    std::atomic<unsigned> m_kept { 0 };
    std::atomic<unsigned> m_skipped { 0 };
    std::atomic<unsigned> m_damaged { 0 };
    std::atomic<unsigned> m_unvouched { 0 };
    bool m_madeDestination = false; // this run made the destination folder
    std::string m_madeTop; // ... or the archive's one top-level folder in it
    bool m_notZip = false; // the archive is another kind of file
    bool m_destinationRemoved = false;
    std::atomic<int64_t> m_current { -1 };
    // the other kinds of archive: the entry being written, the entries known, the new folder's name
    bool m_other = false;
    mutable std::mutex m_otherMutex;
    std::string m_otherCurrent;
    std::atomic<unsigned> m_otherFiles { 0 };
    std::string m_newFolderName;
    std::unique_ptr<InFlight[]> m_inFlight;
    std::atomic<unsigned> m_inFlightCount { 0 };
};

} // namespace pkunzip
