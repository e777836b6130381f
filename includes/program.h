// program: what the two programs share off the protocol: the name they report
// under, their one-line reports on standard error, --help and --version.
#ifndef PROGRAM_H
#define PROGRAM_H

#include <cstddef>

// The name reports begin with: the last path component of argv0 ("client"
// in the build tree, "sigwire-client" installed), or fallback when argv0 is
// missing or empty.
void set_program_name(const char *argv0, const char *fallback);
[[nodiscard]] const char *program_name();

// One line on standard error, "<name>: " and then the formatted text, cut to
// a buffer if it must be; there is nowhere left to report a failure of that
// write itself.
[[gnu::format(printf, 1, 2)]] void report(const char *format, ...);

// Writes all n bytes of text on standard output; false, with errno set, when
// a write failed or took nothing (ENOSPC).
[[nodiscard]] bool write_stdout(const char *text, std::size_t n);

// The exit statuses of both programs, besides 0.
constexpr int failure_status = 1;  // the job was not done; one report says why
constexpr int usage_status = 2;    // a wrong command line
// The client's message was delivered, but its trace could not be written whole.
constexpr int trace_status = 3;

// The options every program takes as its only argument.
enum class t_option { none, help, version };
[[nodiscard]] t_option standard_option(int ac, char **av);
// "<name> (sigwire) <version>" on standard output; the exit status: 0, or 1
// with a report when the line could not be written.
int print_version();
// The exit status after the answer to --help or --version went out, or did
// not (written false, errno set): 0, or 1 with a report.
int answer_status(bool written);

#endif
