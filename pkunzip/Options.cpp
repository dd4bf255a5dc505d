/*
 * Parses the command line into Options in one pass over argv. Arguments that do not start with
 * "-", and a lone "-", become operands; "--" ends the options; long names are looked up in
 * kLongOptions; short letters may be grouped, as in "-tq". Each option goes through apply(), which
 * records it and detects clashes. The first error stops the loop, and the caller finds it in
 * Options::error.
 */
#include "Options.h"

#include <cstring>

namespace pkunzip {

namespace {

struct LongOption {
    const char *name;
    char shortName; // the same option's letter, or 0
};

// A long name with a letter is applied through that letter, so "--test" and "-t" act alike; names
// with 0 are matched by name in apply().
constexpr LongOption kLongOptions[] = {
    { "list", 'l' },
    { "test", 't' },
    { "overwrite", 'o' },
    { "never-overwrite", 'n' },
    { "quiet", 'q' },
    { "help", 'h' },
    { "version", 0 },
    { "into-new-folder", 0 },
    { "no-window", 0 },
};

// Applies one option; returns false with Options::error set when it is unknown or clashes.
bool apply(Options &o, const std::string &name, char letter)
{
    auto setAction = [&](Options::Action a) {
        // Once help is chosen, a later -l, -t or --version neither changes the action nor clashes.
        if (o.action == Options::Action::Help)
            return true;
        // Expand is the starting action, so the first choice is always taken; repeating it ("-l
        // -l") is allowed, but "-l -t" fails.
        if (o.action != Options::Action::Expand && o.action != a) {
            o.error = "choose one of -l (list), -t (test) and --version.";
            return false;
        }
        o.action = a;
        return true;
    };
    auto setExisting = [&](Options::Existing e) {
        if (o.existing != Options::Existing::Default && o.existing != e) {
            o.error = "-o (replace existing files) and -n (never replace) exclude each other.";
            return false;
        }
        o.existing = e;
        return true;
    };
    switch (letter) {
    case 'l':
        return setAction(Options::Action::List);
    case 't':
        return setAction(Options::Action::Test);
    case 'o':
        return setExisting(Options::Existing::Replace);
    case 'n':
        return setExisting(Options::Existing::Keep);
    case 'q':
        ++o.quiet;
        return true;
    case 'h':
        // Unlike setAction, -h overrides any action already chosen.
        o.action = Options::Action::Help;
        return true;
    default:
        break;
    }
    if (name == "version")
        return setAction(Options::Action::Version);
    if (name == "into-new-folder") {
        o.intoNewFolder = true;
        return true;
    }
    if (name == "no-window") {
        o.noWindow = true;
        return true;
    }
    o.error = "unknown option " + (letter ? std::string("-") + letter : "--" + name) + ".";
    return false;
}

} // namespace

Options parseOptions(int argc, const char *const *argv)
{
    Options o;
    bool optionsEnd = false;
    // The loop stops at the first error, leaving the remaining arguments unread.
    for (int i = 1; i < argc && o.error.empty(); ++i) {
        const char *a = argv[i];
        // A lone "-" is an operand. "/?" asks for help, but only before "--".
        if (optionsEnd || a[0] != '-' || a[1] == '\0') {
            if (!optionsEnd && !std::strcmp(a, "/?"))
                o.action = Options::Action::Help;
            else
                o.operands.push_back(a);
            continue;
        }
        if (a[1] == '-') {
            if (a[2] == '\0') {
                optionsEnd = true;
                continue;
            }
            std::string name(a + 2);
            // A prefix test on the 13-character "password-file". "--password-file=FILE" takes what
            // follows '='; "--password-file FILE" takes the next argument; a longer name without
            // '=', such as "--password-filex", is unknown. An empty value such as
            // "--password-file=" is an error too.
            if (name.rfind("password-file", 0) == 0) {
                if (name.size() > 13 && name[13] == '=')
                    o.passwordFile = name.substr(14);
                else if (name.size() == 13 && i + 1 < argc)
                    o.passwordFile = argv[++i];
                else if (name.size() == 13)
                    o.error = "--password-file needs the name of a file holding the password.";
                else
                    o.error = "unknown option --" + name + ".";
                if (o.error.empty() && o.passwordFile.empty())
                    o.error = "--password-file needs the name of a file holding the password.";
                continue;
            }
            // Checked after password-file, so any other long name starting with "password", such
            // as "--password=x", is refused.
            if (name.rfind("password", 0) == 0) {
                o.error = "a password is never taken from the command line, where other users can read "
                          "it. Type it when asked, or give --password-file FILE.";
                break;
            }
            const LongOption *found = nullptr;
            for (const LongOption &lo : kLongOptions)
                if (name == lo.name)
                    found = &lo;
            if (!found) {
                o.error = "unknown option --" + name + ".";
                break;
            }
            // The result is not needed here: a clash sets o.error, which the loop condition
            // checks.
            apply(o, name, found->shortName);
            continue;
        }
        // Each letter of a group is applied in turn: "-tq" sets Test and then raises quiet. A 'p'
        // or 'P' anywhere in the group is refused.
        for (const char *c = a + 1; *c && o.error.empty(); ++c) {
            if (*c == 'p' || *c == 'P') {
                o.error = "a password is never taken from the command line, where other users can read "
                          "it. Type it when asked, or give --password-file FILE.";
                break;
            }
            // *c is never '\0' here, so strchr cannot match the string's terminator.
            if (!std::strchr("ltonqh", *c)) {
                o.error = std::string("unknown option -") + *c + ".";
                break;
            }
            apply(o, std::string(), *c);
        }
    }
    return o;
}

} // namespace pkunzip
