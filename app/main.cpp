// norva-run: a headless host that loads object modules and replays a script
// of messages, printing what the boxes send.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "browser_view.h"
#include "script.h"

namespace {

const char kUsage[] =
    "usage: norva-run [--modules DIR]... [--notify] [--quiet] [--serve [PORT]] [SCRIPT|-]\n"
    "  SCRIPT        a file of script lines; '-' or none reads standard input\n"
    "  --modules DIR also search DIR for modules (repeatable)\n"
    "  --notify      print a line for every notification an object sends\n"
    "  --quiet       print no 'out' lines\n"
    "  --serve PORT  after the script, serve the boxes on 127.0.0.1 (default 8700)\n";

struct Options {
    std::vector<std::string> module_dirs;
    norvarun::PrintOptions print;
    bool serve = false;
    long port = 8700;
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
        } else if (a == "--modules" || a.rfind("--modules=", 0) == 0) {
            if (a == "--modules" && i + 1 == argc) {
                fail("--modules needs a folder");
                return 1;
            }
            o.module_dirs.push_back(a == "--modules" ? argv[++i] : a.substr(10));
        } else if (a == "--notify") {
            o.print.notify = true;
        } else if (a == "--quiet") {
            o.print.quiet = true;
        } else if (a == "--serve") {
            o.serve = true;
            // PORT is optional: a number right after the option is taken as it.
            if (i + 1 < argc && is_port(argv[i + 1])) o.port = std::atol(argv[++i]);
            if (o.port < 1 || o.port > 65535) {
                fail("--serve: PORT must be 1 to 65535");
                return 1;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            fail("unknown option " + a + "\n" + kUsage);
            return 1;
        } else if (have_script) {
            fail("only one SCRIPT may be given");
            return 1;
        } else {
            o.script = a;
            have_script = true;
        }
    }
    return 0;
}

// Runs every line; the exit status.
int run(std::istream& in, norvarun::Script& script, norvarun::Printer& printer) {
    std::string line, err;
    long number = 0;
    while (std::getline(in, line)) {
        number++;
        err.clear();
        norvarun::Outcome outcome = script.run_line(line, &err);
        if (outcome == norvarun::Outcome::error) {
            fail("line " + std::to_string(number) + ": " + err);
            return 1;
        }
        if (outcome == norvarun::Outcome::quit) break;
        if (printer.options().interactive) printer.flush();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    int status = parse_options(argc, argv, o);
    if (status != 0) return status < 0 ? 0 : status;
    std::ifstream file;
    bool from_stdin = o.script == "-";
    if (!from_stdin) {
        file.open(o.script);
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
        result = run(from_stdin ? std::cin : file, script, printer);
        if (result == 0 && view) result = view->serve(script, o.port);
        script.finish();
    }
    printer.flush();
    return result;
}
