// What the programs must write, worked out from the rules of the trace and
// of the server's output, their report lines, and the bits that carry a
// text: the one model that the end-to-end tests check against.
#ifndef TESTS_E2E_MODEL_H
#define TESTS_E2E_MODEL_H

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

// ---- The bits --------------------------------------------------------------

// The signal that carries a bit: SIGUSR1 for 1, SIGUSR2 for 0.
int bit_signal(int bit);
// The bit that a bit signal carries: 1 for SIGUSR1, 0 for SIGUSR2.
int bit_carried_by(int sig);
// The seven bits of c in the order they travel, bit 6 first.
std::vector<int> char_bits(unsigned char c);
// The bits of msg and of the zero character after it, in the order they travel.
std::vector<int> message_bits(const std::string &msg);

// A text rebuilt from bits as the server rebuilds it: seven bits a
// character, bit 6 first, up to and with the zero character.
class TextFromBits {
public:
    void take(int bit);
    // True once the zero character is complete.
    [[nodiscard]] bool done() const { return !text_.empty() && text_.back() == '\0'; }
    // The characters so far, the zero character included once done.
    [[nodiscard]] const std::string &text() const { return text_; }

private:
    std::string text_;
    int character_ = 0;
    int bits_ = 0;
};

// ---- The trace and the server's output --------------------------------------

// The byte taken as a signed char, in base two, "-" before the magnitude.
std::string base_two(signed char c);
// The line for the bit that `mask` picks out of byte i of msg.
std::string trace_line(const std::string &msg, std::size_t i, int mask);
// One line per bit: seven per byte, bit 6 first, the zero character's included.
std::vector<std::string> trace_lines(const std::string &msg);
std::string first_lines(const std::vector<std::string> &lines, std::size_t n);
std::string whole_trace(const std::string &msg);
// The number of lines when `out` is exactly the first lines of the trace,
// or -1 when it is anything else (a cut line, a wrong or repeated one).
long whole_lines_from_start(const std::string &out, const std::vector<std::string> &lines);
// The server's first line: its pid and a newline.
std::string pid_line(pid_t pid);
// What the server writes for msg: each byte without bit 7, then a zero byte.
std::string seven_bit_bytes(const std::string &msg);
// True when s is the start of `of` (what a server that was cut short holds).
bool is_prefix(const std::string &s, const std::string &of);
std::string printable_text(std::size_t n, unsigned seed);

// ---- Reports and answers ----------------------------------------------------

inline const std::string kClientUsage = "usage: ./client [server pid] [message]\n";
inline const std::string kServerUsage = "usage: ./server\n";

// The answer to --version of program ("client" or "server").
std::string version_line(const std::string &program);
// The report of a program whose answer to an option cannot be written.
std::string stdout_write_report(const std::string &program, int error);

// The client's report lines, the reason in the system's words.
std::string no_ack_report(pid_t server);
std::string ended_report(pid_t server);
std::string cannot_signal_report(pid_t server, int error);
std::string trace_report(int error);
std::string not_ready_report(pid_t server);
// The client found an acknowledgement from the server before its first bit.
std::string unasked_ack_report(pid_t server);
// The report for the first byte of msg above 127, "" when there is none.
std::string changed_report(const std::string &msg);
// What a delivered msg gives: the changed report and status 1 for a byte
// above 127, else nothing and status 0.
int delivered_status(const std::string &msg);
std::string server_write_report(int error);

}  // namespace e2e

#endif
