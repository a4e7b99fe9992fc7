// norva-run: a headless host that loads object modules and replays a script
// of messages, printing what the boxes send.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "browser_view.h"
#include "script.h"
#include "script_lines.h"

namespace {

const char kUsage[] =
    "usage: norva-run [--modules DIR]... [--notify] [--quiet] [--verbose] [--strict]\n"
    "                 [--serve [PORT]] [--bind ADDR] [--token-file PATH] [--no-token]\n"
    "                 [SCRIPT|-]\n"
    "  SCRIPT        a file of script lines; '-' or none reads standard input\n"
    "  --modules DIR also search DIR for modules (repeatable), before the folders\n"
    "                of NORVA_MODULE_PATH and the installed ones\n"
    "  --notify      print a line for every notification an object sends\n"
    "  --quiet       print no 'out' lines\n"
    "  --strict      fail (exit 1) on a warning: a message only a catch-all took,\n"
    "                a value an attribute refused, a bad creation argument\n"
    "  --verbose     while serving too, print every line whole (else long lines are\n"
    "                folded and each box prints at most 20 lines a second)\n"
    "  --serve PORT  after the script, serve the boxes on 127.0.0.1 (default 8700)\n"
    "  --bind ADDR   serve on ADDR instead; on every address the printed URL carries\n"
    "                the run's token, which every request needs\n"
    "  --token-file PATH  keep the token in PATH (made on the first run), so that a\n"
    "                restarted server lets the same pages in\n"
    "  --no-token    on loopback only, take requests without the token (any user and\n"
    "                program of this machine can then drive the boxes)\n"
    "  --version     print the version and exit\n"
    "  --help        print this help and exit\n"
    "exit status: 0 when every line ran, 1 when the run failed (a script error, a\n"
    "script that cannot be read, output that cannot be written), 2 a usage error\n";

// The exit status of a command line that cannot be run as given, as in
// norva-validate; a failed run is 1.
constexpr int kUsageError = 2;

struct Options {
    std::vector<std::string> module_dirs;
    norvarun::PrintOptions print;
    bool serve = false;
    bool strict = false;
    bool bind_given = false;
    long port = 8700;
    std::string bind = "127.0.0.1";
    std::string token_file;
    bool no_token = false;
    std::string script = "-";
};

void fail(const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "norva-run: %s\n", what.c_str());
}

bool is_port(const char* s) {
    if (!*s || std::strlen(s) > 5) return false;
    for (const char* p = s; *p; p++)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// Returns 0 to go on, else the exit status.
int parse_options(int argc, char** argv, Options& o) {
    bool have_script = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (a == "--version") {
            std::printf("norva-run %s\n", NORVA_VERSION);
            return -1;
        } else if (a == "--modules" || a.rfind("--modules=", 0) == 0) {
            if (a == "--modules" && i + 1 == argc) {
                fail("--modules needs a folder");
                return kUsageError;
            }
            std::string dir = a == "--modules" ? argv[++i] : a.substr(10);
            std::error_code ec;
            if (!std::filesystem::is_directory(dir, ec)) {
                fail("--modules " + dir + ": " +
                     (std::filesystem::exists(dir, ec) ? "not a folder" : "no such folder"));
                return kUsageError;
            }
            o.module_dirs.push_back(dir);
        } else if (a == "--notify") {
            o.print.notify = true;
        } else if (a == "--quiet") {
            o.print.quiet = true;
        } else if (a == "--strict") {
            o.strict = true;
        } else if (a == "--verbose") {
            o.print.verbose = true;
        } else if (a == "--serve") {
            o.serve = true;
            // PORT is optional: a number right after the option is taken as it.
            if (i + 1 < argc && is_port(argv[i + 1])) o.port = std::atol(argv[++i]);
            if (o.port < 1 || o.port > 65535) {
                fail("--serve: PORT must be 1 to 65535");
                return kUsageError;
            }
        } else if (a == "--no-token") {
            o.no_token = true;
        } else if (a == "--token-file") {
            if (i + 1 == argc) {
                fail("--token-file needs a path");
                return kUsageError;
            }
            o.token_file = argv[++i];
        } else if (a == "--bind") {
            if (i + 1 == argc) {
                fail("--bind needs an address");
                return kUsageError;
            }
            o.bind = argv[++i];
            o.bind_given = true;
        } else if (a.size() > 1 && a[0] == '-') {
            fail("unknown option " + a + "\n" + kUsage);
            return kUsageError;
        } else if (have_script) {
            fail("only one SCRIPT may be given");
            return kUsageError;
        } else {
            o.script = a;
            have_script = true;
        }
    }
    if (o.bind_given && !o.serve) {
        fail("--bind needs --serve: there is nothing to serve without it");
        return kUsageError;
    }
    if (o.no_token && (o.bind != "127.0.0.1" && o.bind != "::1")) {
        fail("--no-token is for loopback only (127.0.0.1 or ::1), not " + o.bind);
        return kUsageError;
    }
    if (o.no_token && !o.token_file.empty()) {
        fail("--no-token and --token-file cannot go together");
        return kUsageError;
    }
    return 0;
}

// A closed standard stream's number would go to the next file opened, and
// the printer would then write into a script or a PNG. /dev/null, opened for
// the other direction, holds the number while any use still fails as on the
// closed stream, so the failure is reported instead of lost.
void hold_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held != fd && held >= 0) close(held);  // the lowest free number is fd itself
    }
}

std::string write_failure(int error) {
    return std::string("cannot write standard output: ") + std::strerror(error);
}

// Prints what the host noticed on the line; under --strict the first one
// fails the run. True to go on.
bool report_warnings(const norvarun::Warnings& w, long number, bool strict,
                     norvarun::Printer& printer) {
    if (w.empty()) return true;
    printer.flush();  // the line's own output first, as it happened
    const std::string at = "line " + std::to_string(number) + ": ";
    if (strict) {
        fail(at + w.distinct.front().first);
        return false;
    }
    for (const auto& [text, times] : w.distinct)
        fail(at + "warning: " + text +
             (times > 1 ? " (" + std::to_string(times) + " times)" : std::string()));
    if (w.others > 0) fail(at + "warning: and " + std::to_string(w.others) + " more");
    return true;
}

// Runs every line of `in`; the exit status.
int run(FILE* in, const std::string& source, norvarun::Script& script, norvarun::Printer& printer,
        bool strict) {
    norvarun::StreamLines lines(in, source);
    norvarun::Warnings warnings;
    norvarun::Printer::set_warnings(&warnings);
    long number = 0;  // of the line that just ran: after_line follows each one
    norvarun::LinesRun r = norvarun::run_lines(script, lines, [&] {
        const bool go_on = report_warnings(warnings, ++number, strict, printer);
        warnings.clear();
        if (!go_on) return false;
        if (printer.options().interactive) printer.flush();
        // Lost output fails the run, so the rest of it would be wasted; main
        // says why.
        return printer.write_error() == 0;
    });
    norvarun::Printer::set_warnings(nullptr);
    if (r.outcome != norvarun::Outcome::error) return 0;
    if (!r.err.empty()) fail(r.message());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    hold_closed_standard_streams();
    Options o;
    int status = parse_options(argc, argv, o);
    if (status < 0) {
        if (std::fflush(stdout) == 0) return 0;
        fail(write_failure(errno));
        return 1;
    }
    if (status != 0) return status;
    bool from_stdin = o.script == "-";
    std::unique_ptr<FILE, decltype(&std::fclose)> file(nullptr, &std::fclose);
    if (!from_stdin) {
        file.reset(std::fopen(o.script.c_str(), "r"));
        if (!file) {
            fail("cannot read " + o.script + ": " + std::strerror(errno));
            return 1;
        }
    }
    // Output goes out in large pieces unless someone is reading it line by line.
    o.print.interactive = from_stdin;
    static char out_buffer[1 << 16];
    if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);

    for (const std::string& dir : o.module_dirs) norva::add_module_dir(dir);
    norvarun::Printer printer(o.print);
    // Made before the script runs, so that the page's console shows its lines.
    std::unique_ptr<norvarun::BrowserView> view;
    if (o.serve) view = std::make_unique<norvarun::BrowserView>(printer);
    int result = 0;
    {
        norvarun::Script script(printer);
        result = from_stdin ? run(stdin, "standard input", script, printer, o.strict)
                            : run(file.get(), o.script, script, printer, o.strict);
        if (result == 0 && view)
            result = view->serve(script, o.port, o.bind, o.token_file, o.no_token);
        script.finish();
    }
    printer.flush();
    if (int error = printer.write_error()) {
        fail(write_failure(error));
        if (result == 0) result = 1;
    }
    return result;
}
