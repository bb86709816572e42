/*
 * Turns a time-out command line into the settings the shared engine runs on. Option words go
 * through readOptionWords, which finds them in one table and calls back into apply; the callbacks
 * collect values in a local Parsed. Only once the options have been read are DURATION and COMMAND
 * taken from the words after them, and the collected values translated into RunSettings. *out is
 * written just before each successful return, so a failed parse leaves it as it was and reports
 * through *error. The program and its arguments are pointers into argv, which must outlive the
 * result.
 */
#include "TimeoutOptions.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "Duration.h"
#include "ExitStatus.h"
#include "OptionWords.h"
#include "ResourceLimitOption.h"
#include "SignalNames.h"

namespace engine {
namespace {

// One value per effect, not per spelling: --kill and --kill-after both map to KillAfter. A new
// value needs a row in the table and a case in applyValue or applyFlag, whichever the row's value
// flag selects.
enum class Id {
    Signal,
    KillAfter,
    IdleTimeout,
    PreserveStatus,
    Foreground,
    KillTree,
    KillLeftovers,
    ResourceLimit,
    Verbose,
    Help,
    Version
};

using Option = OptionInfo<Id>;

// The third column says whether the option takes a value, and apply picks the handler by it. A row
// marked true must have its case in applyValue, a row marked false in applyFlag; otherwise the
// default branch rejects the option without setting a message.
constexpr Option kOptionTable[] = {
    {"signal", 's', true, Id::Signal},
    {"kill-after", 'k', true, Id::KillAfter},
    {"idle-timeout", 'i', false, Id::IdleTimeout},
    // As a prefix of --kill-after alone, --kill stays what it was before
    // the other --kill- options came.
    {"kill", 0, true, Id::KillAfter},
    {"kill-tree", 0, false, Id::KillTree},
    {"kill-leftovers", 0, false, Id::KillLeftovers},
    {"rlimit", 0, true, Id::ResourceLimit},
    {"preserve-status", 'p', false, Id::PreserveStatus},
    {"foreground", 'f', false, Id::Foreground},
    {"verbose", 'v', false, Id::Verbose},
    {"help", 0, false, Id::Help},
    {"version", 0, false, Id::Version},
};

// The signals a time-out tool passes on to its command: those that others
// send to end a process. SIGPIPE is not among them: the library ignores it.
// SIGALRM, the time-out now, is the engine's.
constexpr int kRelayedSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
};

// A signal as a time-out tool takes it: also 0, EXIT and SIGEXIT (send
// nothing), and a number above 128 as a shell's status for a death by that
// signal (137 is KILL; from 255 on, the status as some shells give it, 256 +
// the signal).
int parseTimeoutSignal(const char* text) {
    // The prefix is dropped in any letter case, so sigterm and TERM reach parseSignal as the same
    // kind of word.
    const char* name = strncasecmp(text, "SIG", 3) == 0 ? text + 3 : text;
    if (strcmp(name, "0") == 0 || strcasecmp(name, "EXIT") == 0) {
        return 0;
    }
    // Tested on the original text, not on the stripped name: SIG9 does not start with a digit and
    // so is looked up as a name. A leading sign or space takes that path too, so strtol sees only
    // text that begins with a digit.
    if (*text < '0' || *text > '9') {
        return parseSignal(name);
    }
    char* end = nullptr;
    errno = 0;
    const long number = strtol(text, &end, 10);
    // Rejects trailing characters (9x), overflow of long, and numbers that do not fit an int.
    // Without the last test, 4294967305 (2^32 + 9) would pass the mask below and come out as 9
    // where long has 64 bits.
    if (*end != '\0' || errno != 0 || static_cast<int>(number) != number) {
        return -1;
    }
    // Plain numbers up to 127 pass unchanged. 137 & 0x7f is 9 and 265 & 0xff is 9, both KILL. 255
    // keeps all its bits and fails the range test below if SIGRTMAX is 64.
    const long signal = number & (number >= 255 ? 0xff : 0x7f);
    // 128 and 256 also end up here: nothing is left of them after the mask, so they mean the same
    // as 0.
    if (signal == 0) {
        return 0;
    }
    return signal <= SIGRTMAX ? static_cast<int>(signal) : -1;
}

// Holds the option values until the whole command line has proved usable. The initial values are
// the defaults for options not given. A repeated single-valued option overwrites the earlier
// value, while resource limits add up.
struct Parsed {
    Options::Action action = Options::Action::Run;
    // 0 means that nothing is sent.
    int signal = SIGTERM;
    // Zero means no KILL step, so -k 0 is the same as leaving -k out.
    struct timespec killAfter = {0, 0};
    bool idleTimeout = false;
    bool preserveStatus = false;
    bool foreground = false;
    bool killTree = false;
    bool killLeftovers = false;
    std::vector<ResourceLimitSetting> resourceLimits;
    bool verbose = false;
};

// An option with its value, which the messages quote.
bool applyValue(Id id, const char* value, Parsed* parsed, std::string* error) {
    std::string why;
    switch (id) {
        case Id::Signal:
            parsed->signal = parseTimeoutSignal(value);
            // 0 is a valid answer here, so only negative results are errors.
            if (parsed->signal < 0) {
                *error = "invalid signal '" + std::string(value) + "' for --signal";
                return false;
            }
            return true;
        case Id::KillAfter:
            if (!parseDuration(value, &parsed->killAfter, &why)) {
                *error = "invalid duration '" + std::string(value) + "' for --kill-after: " + why;
                return false;
            }
            return true;
        case Id::ResourceLimit: {
            ResourceLimitSetting limit;
            if (!parseResourceLimit(value, &limit, &why)) {
                *error = "invalid --rlimit '" + std::string(value) + "': " + why;
                return false;
            }
            // Reached only when the whole value parsed; repeated --rlimit options keep their
            // command-line order.
            parsed->resourceLimits.push_back(limit);
            return true;
        }
        default:
            break;
    }
    return false;
}

// An option without a value.
bool applyFlag(Id id, Parsed* parsed) {
    switch (id) {
        case Id::IdleTimeout:
            parsed->idleTimeout = true;
            return true;
        case Id::PreserveStatus:
            parsed->preserveStatus = true;
            return true;
        case Id::Foreground:
            parsed->foreground = true;
            return true;
        case Id::KillTree:
            parsed->killTree = true;
            return true;
        case Id::KillLeftovers:
            parsed->killLeftovers = true;
            return true;
        case Id::Verbose:
            parsed->verbose = true;
            return true;
        case Id::Help:
            // Any action other than Run makes the stop callback in parseTimeoutOptions return
            // true, and DURATION and COMMAND are then not required.
            parsed->action = Options::Action::Help;
            return true;
        case Id::Version:
            parsed->action = Options::Action::Version;
            return true;
        default:
            break;
    }
    return false;
}

bool apply(const Option& entry, const char* value, Parsed* parsed, std::string* error) {
    return entry.takesValue ? applyValue(entry.id, value, parsed, error)
                            : applyFlag(entry.id, parsed);
}

}  // namespace

bool parseTimeoutOptions(int argc, char** argv, Options* out, std::string* error) {
    Parsed parsed;
    // Starts after the tool's own name. After the options are read, it is the index of DURATION:
    // for "wardkeep-timeout -k 1 5 sleep 10" it is 3.
    int i = 1;
    const bool read = readOptionWords(
        argc, argv, kOptionTable, LongNames::kUniquePrefix,
        [&](const Option& option, const char* value, std::string* applyError) {
            return apply(option, value, &parsed, applyError);
        },
        [&] { return parsed.action != Options::Action::Run; }, &i, error);
    if (!read) {
        return false;
    }
    Options options;
    options.action = parsed.action;
    RunSettings& settings = options.settings;
    // For help and version the settings keep their defaults, so the caller has to look at the
    // action before using them.
    if (options.action != Options::Action::Run) {
        *out = std::move(options);
        return true;
    }
    if (i >= argc) {
        *error = "missing DURATION and COMMAND (try --help)";
        return false;
    }
    // Comes before the duration is parsed, so a lone word is reported as a missing COMMAND even if
    // it is no valid duration either.
    if (i + 1 >= argc) {
        *error = "missing COMMAND after '" + std::string(argv[i]) + "' (try --help)";
        return false;
    }
    std::string why;
    if (!parseDuration(argv[i], &settings.timeout, &why)) {
        *error = "invalid duration '" + std::string(argv[i]) + "': " + why;
        return false;
    }
    // A zero DURATION is accepted and means no time-out.
    settings.hasTimeout = settings.timeout.tv_sec != 0 || settings.timeout.tv_nsec != 0;
    ++i;

    settings.program = argv[i];
    // The list starts with the program itself and ends with a null pointer, the form the exec
    // functions expect: "sleep 10" becomes sleep, 10, null.
    settings.arguments.assign(argv + i, argv + argc);
    settings.arguments.push_back(nullptr);
    settings.foreground = parsed.foreground;
    // Leftovers include what left the group: only a subreaper sees them.
    settings.killTree = parsed.killTree || parsed.killLeftovers;
    settings.killLeftovers = parsed.killLeftovers;
    settings.resourceLimits = parsed.resourceLimits;
    // Should the tool die, the program gets the signal of the time-out.
    settings.parentDeathSignal = parsed.signal == 0 ? -1 : parsed.signal;
    settings.preserveStatus = parsed.preserveStatus;
    settings.idleTimeout = parsed.idleTimeout;
    // The signal, then SIGKILL after -k; a step that waits zero is the last.
    settings.hasKillSteps = true;
    // With "-s INT -k 2" the steps are INT with a wait of 2 s, then KILL with a wait of zero.
    // Without -k there is the one step, with a wait of zero.
    const bool killAfter = parsed.killAfter.tv_sec != 0 || parsed.killAfter.tv_nsec != 0;
    settings.killSteps.push_back(
        {signalName(parsed.signal), parsed.signal, killAfter ? parsed.killAfter : timespec{0, 0}});
    if (killAfter) {
        settings.killSteps.push_back({signalName(SIGKILL), SIGKILL, {0, 0}});
    }
    settings.stopSignals.assign(std::begin(kRelayedSignals), std::end(kRelayedSignals));
    // The signal of -s, should it be another one that ends a process.
    if (parsed.signal != SIGKILL && signalThatEnded(128 + parsed.signal) != 0 &&
        std::find(settings.stopSignals.begin(), settings.stopSignals.end(), parsed.signal) ==
            settings.stopSignals.end()) {
        // The search above keeps the list free of duplicates: the default TERM is already in it.
        // SIGKILL is left out because no process can catch it.
        settings.stopSignals.push_back(parsed.signal);
    }
    settings.mode = RunSettings::Mode::TimeoutTool;
    // --verbose turns on only the announcements of signals; the verbosity below is -1 with or
    // without it.
    settings.announceSignals = parsed.verbose;
    settings.verbosity = -1;  // the library's errors only
    *out = std::move(options);
    return true;
}

// The text is a raw string literal, so its spaces and line breaks are printed as they stand.
// Nothing ties it to the option table: a changed option, default or exit status has to be edited
// here by hand.
const char* timeoutUsageText() {
    return R"(Usage: wardkeep-timeout [OPTION]... DURATION COMMAND [ARG]...
Start COMMAND, and kill it if still running after DURATION.

  -s, --signal=SIGNAL        the signal to send at the time-out (default TERM),
                             by name (TERM, SIGTERM) or number, or as a shell's
                             status (137 for KILL); 0 or EXIT sends nothing
  -k, --kill-after=DURATION  also send KILL if COMMAND still runs DURATION
                             after the first signal was sent
  -i, --idle-timeout         count DURATION from COMMAND's last output: each
                             write to its standard output (passed on through
                             a pipe, unchanged) starts the time-out again
  -p, --preserve-status      exit with COMMAND's status even after a time-out
  -f, --foreground           leave COMMAND in this tool's process group: its
                             own children are not signalled, and the tool does
                             not end by COMMAND's signal unless it leads its
                             group
      --kill-tree            also signal, with the same steps, every process
                             COMMAND started that left its process group
                             (setsid, setpgid, a daemon's double fork), and
                             exit only once none is left; this tool adopts
                             and reaps them (a child subreaper)
      --kill-leftovers       when COMMAND exits by itself, signal what it left
                             running as after a time-out, then exit with
                             COMMAND's status (implies --kill-tree)
      --rlimit=NAME=SOFT[:HARD]
                             COMMAND's resource limit NAME (repeatable): as,
                             core, cpu, data, fsize, locks, memlock, msgqueue,
                             nice, nofile, nproc, rss, rtprio, rttime,
                             sigpending, stack; a number or 'unlimited'
  -v, --verbose              say on standard error each signal sent
      --help                 show this help and exit
      --version              show the version and exit

DURATION is a number (1.5, 1e-3, 0x1p-4, inf) with an optional unit: s
seconds (the default), ms milliseconds, m minutes, h hours, d days; 0 means no
time-out. The signals this tool receives (TERM, INT, HUP, QUIT, USR1, USR2
and the other ones that ask a process to end) are passed on to COMMAND, and
the first one sent starts the --kill-after clock; ALRM is the time-out, now.
In a terminal, COMMAND's group gets the terminal as a shell's job does.
Without --kill-tree the signals reach COMMAND's process group only, as a
time-out tool's do. As PID 1 (of a container or PID namespace) the tool reaps
every orphan as it ends and ends what COMMAND left before exiting with its
status, as with --kill-tree and --kill-leftovers.

Exit status:
  124  COMMAND timed out (unless --preserve-status)
  125  wardkeep-timeout itself failed
  126  COMMAND was found but cannot be executed
  127  COMMAND was not found
  137  COMMAND (or, without --foreground, this tool too) was ended by KILL
  otherwise COMMAND's exit code, or 128+N if signal N ended it
)";
}

}  // namespace engine
