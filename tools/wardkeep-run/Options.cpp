/*
 * Turns wardkeep-run's command line into an Options and holds its help text. A table gives each
 * option's names, whether it takes a value, and an Id; readOptionWords() is given that table and a
 * callback, apply(), which hands the option to applyFlag() or applyValue() to check it and store
 * it in the settings. parseOptions() then takes what follows the options as PROGRAM and its
 * arguments. Everything is gathered in a local Options that reaches the caller only on success, so
 * a refused command line leaves *out as it was.
 */
#include "Options.h"

#include <limits.h>
#include <string.h>

#include "Duration.h"
#include "OptionWords.h"
#include "ProgramEnvironment.h"
#include "ResourceLimitOption.h"
#include "SignalNames.h"

namespace engine {
namespace {

// Links a row of kOptionTable to its case in applyFlag() or applyValue(). The order is free, since
// rows name their Id. Both switches have a default, so an Id without a case still compiles and
// fails only when the option is used.
enum class Id {
    Timeout,
    IdleTimeout,
    Kill,
    PreserveStatus,
    Foreground,
    NoKillTree,
    KillLeftovers,
    ResourceLimit,
    Umask,
    ParentDeathSignal,
    Stdin,
    Stdout,
    Stderr,
    KeepFd,
    Env,
    Unset,
    ClearEnv,
    Chdir,
    Verbose,
    Quiet,
    LogTag,
    Params,
    Argv0,
    Help,
    Version,
};

using Option = OptionInfo<Id>;

// Each row holds the long name, the short letter (0 for none), whether a value follows, and the
// Id. The third field also picks the switch that handles the option, so a row changed from flag to
// value needs its case moved from applyFlag() to applyValue(). A new option needs an Id, a row, a
// case and a line in usageText().
constexpr Option kOptionTable[] = {
    {"timeout", 't', true, Id::Timeout},
    {"idle-timeout", 'i', false, Id::IdleTimeout},
    {"kill", 'k', true, Id::Kill},
    {"preserve-status", 0, false, Id::PreserveStatus},
    {"foreground", 0, false, Id::Foreground},
    {"no-kill-tree", 0, false, Id::NoKillTree},
    {"kill-leftovers", 0, false, Id::KillLeftovers},
    {"rlimit", 0, true, Id::ResourceLimit},
    {"umask", 0, true, Id::Umask},
    {"parent-death-signal", 0, true, Id::ParentDeathSignal},
    {"stdin", 0, true, Id::Stdin},
    {"stdout", 0, true, Id::Stdout},
    {"stderr", 0, true, Id::Stderr},
    {"keep-fd", 0, true, Id::KeepFd},
    {"env", 0, true, Id::Env},
    {"unset", 0, true, Id::Unset},
    {"clear-env", 0, false, Id::ClearEnv},
    {"chdir", 0, true, Id::Chdir},
    {"verbose", 'v', false, Id::Verbose},
    {"quiet", 'q', false, Id::Quiet},
    {"log-tag", 0, true, Id::LogTag},
    {"params", 0, true, Id::Params},
    {"argv0", 0, true, Id::Argv0},
    {"help", 'h', false, Id::Help},
    {"version", 0, false, Id::Version},
};

// Decimal or octal digits only, no sign; false when above `max`.
bool parseUnsigned(const char* text, unsigned base, unsigned long max, unsigned long* out) {
    // Without this, an empty value would skip the loop and be accepted as 0.
    if (*text == '\0') {
        return false;
    }
    unsigned long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        // The first test catches characters below '0', whose difference wraps to a huge unsigned
        // number; the second catches letters, and 8 and 9 in octal.
        if (*p < '0' || digit >= base) {
            return false;
        }
        // Checked before it is computed: a wrapped product could look small.
        if (digit > max || value > (max - digit) / base) {
            // With base 8 and max 0777 (511), "777" reaches value 63 and digit 7: (511 - 7) / 8 is
            // 63, so it passes. "1000" reaches 64 with digit 0, above 511 / 8 = 63, and is
            // refused.
            return false;
        }
        value = value * base + digit;
    }
    *out = value;
    return true;
}

// An option without a value.
bool applyFlag(Id id, Options* options, bool* sawQuiet, std::string* error) {
    // Flags set a field and so may be repeated without harm; only --verbose counts its
    // repetitions. *sawQuiet lives in parseOptions(), because it has to last from one option to
    // the next.
    RunSettings* settings = &options->settings;
    switch (id) {
        case Id::IdleTimeout:
            // Brings no duration of its own: the length is the one given with --timeout, whichever
            // of the two comes first.
            settings->idleTimeout = true;
            return true;
        case Id::PreserveStatus:
            settings->preserveStatus = true;
            return true;
        case Id::Foreground:
            settings->foreground = true;
            return true;
        case Id::NoKillTree:
            // Undoes the default that parseOptions() sets before it reads the first option; no
            // option sets it back to true.
            settings->killTree = false;
            return true;
        case Id::KillLeftovers:
            settings->killLeftovers = true;
            return true;
        case Id::ClearEnv:
            // Only a mark, so its position does not matter: the edits given by --env before it are
            // kept in environmentEdits and still apply to the emptied environment.
            settings->clearEnvironment = true;
            return true;
        case Id::Verbose:
            // Needed because --quiet leaves verbosity at -1: a --verbose after it would merely
            // raise that to 0, the default, and hide the contradiction. The opposite order is
            // caught in the Quiet case.
            if (*sawQuiet) {
                *error = "--quiet and --verbose exclude each other";
                return false;
            }
            // Goes 0, 1, 2 and stays there, so -vvv means the same as -vv.
            settings->verbosity = settings->verbosity < 2 ? settings->verbosity + 1 : 2;
            return true;
        case Id::Quiet:
            // Tests for a --verbose seen earlier. A second --quiet passes, since verbosity is then
            // -1.
            if (settings->verbosity > 0) {
                *error = "--quiet and --verbose exclude each other";
                return false;
            }
            *sawQuiet = true;
            settings->verbosity = -1;
            return true;
        case Id::Help:
            // Settings read so far stay in place but go unused: toolMain() prints the help and
            // returns without running anything.
            options->action = Options::Action::Help;
            return true;
        case Id::Version:
            options->action = Options::Action::Version;
            return true;
        default:
            break;
    }
    // Reached only by an Id that has no case above. *error is not set then, so the message would
    // have no text.
    return false;
}

// An option with its value, which the messages quote.
bool applyValue(const Option& entry, const char* value, RunSettings* settings, std::string* error) {
    // Messages give the long name even when the short one was typed: a bad value after -t is
    // reported for --timeout.
    const std::string option = std::string("--") + entry.longName;
    std::string why;
    unsigned long number = 0;
    switch (entry.id) {
        case Id::Timeout:
            if (!parseDuration(value, &settings->timeout, &why)) {
                *error = "invalid duration '" + std::string(value) + "' for " + option + ": " + why;
                return false;
            }
            // Zero means no limit, so a later "--timeout 0" also cancels an earlier time-out, the
            // last one given being the one that counts.
            settings->hasTimeout = settings->timeout.tv_sec != 0 || settings->timeout.tv_nsec != 0;
            return true;
        case Id::Kill:
            if (!parseKillSteps(value, &settings->killSteps, &why)) {
                *error = why + " (" + option + " wants e.g. " + kDefaultKillSteps + ")";
                return false;
            }
            // Set only once the steps have parsed; while it is false, the default escalation
            // applies.
            settings->hasKillSteps = true;
            return true;
        case Id::Umask:
            // parseUnsigned() reads the digits as octal, so "022" and "22" both give 18. The limit
            // keeps the mask to the nine permission bits.
            if (!parseUnsigned(value, 8, 0777, &number)) {
                *error = "invalid mask '" + std::string(value) + "' for " + option +
                         ": octal from 0 to 777 expected";
                return false;
            }
            settings->hasUmask = true;
            settings->umask = static_cast<mode_t>(number);
            return true;
        case Id::ParentDeathSignal:
            // Handled before parseSignal(), whose failure is also a negative number: -1 here is a
            // valid choice, no signal, while below it means an unknown name.
            if (strcmp(value, "none") == 0) {
                settings->parentDeathSignal = -1;
                return true;
            }
            settings->parentDeathSignal = parseSignal(value);
            if (settings->parentDeathSignal < 0) {
                *error = "unknown signal '" + std::string(value) + "' for " + option;
                return false;
            }
            return true;
        case Id::ResourceLimit: {
            ResourceLimitSetting limit;
            if (!parseResourceLimit(value, &limit, &why)) {
                *error = "invalid " + option + " '" + value + "': " + why;
                return false;
            }
            // Repeats add up in command-line order; nothing here looks for the same limit given
            // twice.
            settings->resourceLimits.push_back(limit);
            return true;
        }
        case Id::Stdin:
            // The path is only stored. Whether the file can be opened does not show here, so it is
            // not a parse error; a repeated option replaces the earlier path.
            settings->stdinPath = value;
            return true;
        case Id::Stdout:
            settings->stdoutPath = value;
            return true;
        case Id::Stderr:
            settings->stderrPath = value;
            return true;
        case Id::KeepFd:
            // The maximum makes the cast to int below exact: 2147483646 is the largest number
            // accepted where int has 32 bits. Whether the descriptor is open is not checked here.
            if (!parseUnsigned(value, 10, INT_MAX - 1, &number)) {
                *error = "invalid descriptor '" + std::string(value) + "' for " + option;
                return false;
            }
            settings->keepFds.push_back(static_cast<int>(number));
            return true;
        case Id::Env:
            if (!isAssignment(value)) {
                *error = "invalid variable '" + std::string(value) + "' for " + option +
                         ": NAME=VALUE expected";
                return false;
            }
            // Sets and removals share one list, false for set and true for remove, so their order
            // survives: "--env A=1 --unset A" ends without A, the reverse with A=1.
            settings->environmentEdits.push_back({value, false});
            return true;
        case Id::Unset:
            if (!isVariableName(value)) {
                *error = "invalid variable name '" + std::string(value) + "' for " + option;
                return false;
            }
            settings->environmentEdits.push_back({value, true});
            return true;
        case Id::Chdir:
            settings->workingDirectory = value;
            return true;
        case Id::LogTag:
            settings->logTag = value;
            return true;
        case Id::Params:
            // Points into argv, as argv0 does, so argv must outlive the settings. Null means the
            // option was not given, which parseOptions() relies on below.
            settings->params = value;
            return true;
        case Id::Argv0:
            settings->argv0 = value;
            return true;
        default:
            break;
    }
    return false;
}

// The callback behind each option read. A flag's value is not looked at; false means the option
// was refused, with the reason in *error.
bool apply(const Option& entry, const char* value, Options* options, bool* sawQuiet,
           std::string* error) {
    return entry.takesValue ? applyValue(entry, value, &options->settings, error)
                            : applyFlag(entry.id, options, sawQuiet, error);
}

}  // namespace

bool parseOptions(int argc, char** argv, Options* out, std::string* error) {
    Options options;
    // Everything the program starts is ended with it, wherever it went.
    options.settings.killTree = true;
    bool sawQuiet = false;
    int i = 1;
    // The first lambda stores an option; the second tells whether --help or --version has been
    // met. Afterwards i is the index of the first word behind the options, where PROGRAM is
    // expected.
    const bool read = readOptionWords(
        argc, argv, kOptionTable, LongNames::kExact,
        [&](const Option& option, const char* value, std::string* applyError) {
            return apply(option, value, &options, &sawQuiet, applyError);
        },
        [&] { return options.action != Options::Action::Run; }, &i, error);
    if (!read) {
        return false;
    }
    // Comes before the checks on PROGRAM, so that "wardkeep-run --help" alone is a usable command
    // line.
    if (options.action != Options::Action::Run) {
        *out = std::move(options);
        return true;
    }

    RunSettings& settings = options.settings;
    if (i >= argc) {
        *error = "missing PROGRAM (try --help)";
        return false;
    }
    // At least one word is left here, so a count other than 1 means two or more, and argv[i + 1]
    // in the message exists. For "--params 'a b' prog x", argc is 5 and i is 3: two words are
    // left, and 'x' is quoted.
    if (settings.params != nullptr && argc - i != 1) {
        *error = std::string(
                     "--params takes the arguments as one string: only PROGRAM may follow, "
                     "not '") +
                 argv[i + 1] + "'";
        return false;
    }
    settings.program = argv[i];
    // "prog x y" becomes {prog, x, y, nullptr}, the null-terminated form an argument vector needs.
    // The entries are argv's own pointers, not copies. With --params the list is not filled, and
    // argv0 stays in its own field.
    if (settings.params == nullptr) {
        settings.arguments.assign(argv + i, argv + argc);
        settings.arguments.push_back(nullptr);
        if (settings.argv0 != nullptr) {
            // Replaces only what PROGRAM sees as its argument 0; settings.program still names the
            // file to run. Element 0 exists, as i < argc was checked above.
            settings.arguments[0] = const_cast<char*>(settings.argv0);
        }
    }
    *out = std::move(options);
    return true;
}

// A literal with static storage, so the pointer stays valid. toolMain() prints it with fputs(),
// not as a format, so a percent sign would need no doubling. Being a raw string, it appears
// exactly as laid out here, and a closing parenthesis directly followed by a double quote would
// end it early.
const char* usageText() {
    return R"(Usage: wardkeep-run [OPTION...] [--] PROGRAM [ARG...]
   or: wardkeep-run [OPTION...] --params 'ARGS AS ONE STRING' [--argv0 NAME] PROGRAM
Run PROGRAM as a child supervised by libwardkeep, and exit with its status.

  -t, --timeout DURATION     kill PROGRAM if it has not ended after DURATION
                             (10, 1.5s, 500ms, 2m, 1h, 1d, 1e-3, 0x1p-4, inf;
                             0: no limit)
  -i, --idle-timeout         count the time-out from PROGRAM's last output: each
                             write to its standard output (passed on through a
                             pipe, unchanged) starts it again
  -k, --kill STEPS           the kill escalation: comma-separated SIGNAL:DURATION
                             steps (default TERM:2s,QUIT:2s,KILL:2s); a signal
                             by name (TERM, SIGTERM) or number
      --preserve-status      after a time-out, exit with PROGRAM's status, not 124
      --foreground           keep PROGRAM in this tool's process group; the kill
                             then reaches PROGRAM alone, not what it started
      --no-kill-tree         let the kill reach PROGRAM's process group only,
                             not what left it (see below)
      --kill-leftovers       when PROGRAM exits by itself, end what it left
                             running (with the kill steps) before exiting
      --rlimit NAME=SOFT[:HARD]
                             PROGRAM's resource limit NAME (repeatable): as,
                             core, cpu, data, fsize, locks, memlock, msgqueue,
                             nice, nofile, nproc, rss, rtprio, rttime,
                             sigpending, stack; a number or 'unlimited'; one
                             value sets both, SOFT: or :HARD only one
      --params STRING        PROGRAM's arguments as one string, split at spaces
                             only (no quoting, no shell)
      --argv0 NAME           argument 0 of PROGRAM (default: PROGRAM)
      --umask OCTAL          PROGRAM's file-mode creation mask
      --parent-death-signal SIGNAL|none
                             signal PROGRAM receives if this tool dies (KILL)
      --stdin FILE           PROGRAM's standard input, read from FILE
      --stdout FILE          PROGRAM's standard output, written to FILE
      --stderr FILE          PROGRAM's standard error, written to FILE
                             (created or truncated, as a shell's '>')
      --keep-fd N            pass descriptor N on to PROGRAM too (repeatable);
                             otherwise PROGRAM inherits only 0, 1 and 2
      --env NAME=VALUE       set NAME in PROGRAM's environment (repeatable)
      --unset NAME           remove NAME from PROGRAM's environment (repeatable)
      --clear-env            start PROGRAM's environment empty, then apply
                             --env and --unset in order; PROGRAM is still
                             looked for along this tool's PATH
      --chdir DIR            run PROGRAM in DIR, where a relative PROGRAM is
                             found (the FILEs above are opened from here)
  -v, --verbose              log to standard error: -v the launch, the kill and
                             the status; -vv everything
  -q, --quiet                log errors only
      --log-tag TAG          tag of the library's log messages (Wardkeeper)
  -h, --help                 show this help and exit
      --version              show the version and exit

PROGRAM runs in a process group of its own (unless --foreground), and every
kill step reaches the whole group; a group that PROGRAM leaves behind after a
kill is waited for until the steps run out, then killed. The tool also adopts
every process that PROGRAM's descendants leave orphaned (a child subreaper),
reaps each as soon as it ends, and gives the kill's steps to those that left
the group too (setsid, setpgid, a daemon's double fork): it exits once none is
left. A descendant that makes itself a subreaper keeps its own orphans out of
reach. As PID 1 (of a container or PID namespace) the tool reaps every orphan
and ends what PROGRAM left before it exits, as with --kill-leftovers; TERM and
INT sent to it there start the kill as elsewhere. SIGINT, SIGTERM and
SIGHUP received by wardkeep-run start the kill escalation; the tool still waits
for PROGRAM and reports its status. If the tool dies of another signal, it
kills the group first; a SIGKILL to it leaves PROGRAM to its parent-death
signal and the rest of the group running.

Exit status:
  124  the time-out expired and PROGRAM was killed (see --preserve-status)
  125  wardkeep-run itself failed (bad option, unopenable file, no status)
  126  PROGRAM was found but cannot be executed
  127  PROGRAM was not found
  otherwise PROGRAM's exit code, or 128+N if signal N ended it
)";
}

}  // namespace engine
