// The trace, the server's output and the report lines, from their rules.
#include "model.h"

#include <csignal>
#include <cstring>
#include <random>

namespace e2e {

int bit_signal(int bit)
{
    return bit != 0 ? SIGUSR1 : SIGUSR2;
}

// Anything but SIGUSR1 counts as 0, so callers must pass only the two bit signals.
int bit_carried_by(int sig)
{
    return sig == SIGUSR1 ? 1 : 0;
}

std::vector<int> char_bits(unsigned char c)
{
    std::vector<int> bits;
    for (int mask = 64; mask != 0; mask >>= 1)
        bits.push_back((c & mask) != 0 ? 1 : 0);
    return bits;
}

std::vector<int> message_bits(const std::string &msg)
{
    std::vector<int> bits;
    // The appended zero character adds seven 0 bits, the end mark: "hi" gives 21 bits.
    for (const char c : msg + '\0') {
        for (const int bit : char_bits(static_cast<unsigned char>(c)))
            bits.push_back(bit);
    }
    return bits;
}

// Each bit shifts the earlier ones up: 1, 1, 0, 1, 0, 0, 0 makes 1, 3, 6, 13, 26, 52, 104, which
// is 'h'. Callers should stop once done() is true, since further bits would begin another
// character after the zero.
void TextFromBits::take(int bit)
{
    character_ = character_ << 1 | (bit != 0 ? 1 : 0);
    if (++bits_ == 7) {
        text_ += static_cast<char>(character_);
        character_ = 0;
        bits_ = 0;
    }
}

std::string base_two(signed char c)
{
    // Widened to int so that -128 can be negated; byte 0xe9 is -23 and gives "-10111".
    const int value = c;
    unsigned magnitude = value < 0 ? static_cast<unsigned>(-value) : static_cast<unsigned>(value);
    std::string digits;
    // The body runs at least once, so zero gives "0" and not an empty string.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 2));
        magnitude /= 2;
    } while (magnitude != 0);
    return value < 0 ? "-" + digits : digits;
}

// For "hi", byte 1 and mask 64 the line is "1101001 - 1 - [1] i". With i equal to the size, the
// byte is the zero character and the rest of the text is empty; a larger i makes substr throw.
std::string trace_line(const std::string &msg, std::size_t i, int mask)
{
    const auto c = static_cast<signed char>(i < msg.size() ? msg[i] : '\0');
    return base_two(c) + " - " + ((c & mask) != 0 ? "1" : "0") + " - [" + std::to_string(i) +
           "] " + msg.substr(i) + "\n";
}

std::vector<std::string> trace_lines(const std::string &msg)
{
    std::vector<std::string> lines;
    // The bound includes msg.size(), which gives the zero character its seven lines.
    for (std::size_t i = 0; i <= msg.size(); ++i) {
        for (int mask = 64; mask != 0; mask >>= 1)
            lines.push_back(trace_line(msg, i, mask));
    }
    return lines;
}

std::string first_lines(const std::vector<std::string> &lines, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n && i < lines.size(); ++i)
        out += lines[i];
    return out;
}

std::string whole_trace(const std::string &msg)
{
    const auto lines = trace_lines(msg);
    return first_lines(lines, lines.size());
}

// Walks out line by line: empty output gives 0, and output that stops at a line's end gives the
// lines so far. A cut last line compares unequal, and text left over after the last line fails the
// final check, so both give -1.
long whole_lines_from_start(const std::string &out, const std::vector<std::string> &lines)
{
    std::size_t pos = 0;
    long n = 0;
    for (const auto &line : lines) {
        if (pos == out.size())
            return n;
        if (out.compare(pos, line.size(), line) != 0)
            return -1;
        pos += line.size();
        ++n;
    }
    return pos == out.size() ? n : -1;
}

std::string pid_line(pid_t pid)
{
    return std::to_string(pid) + "\n";
}

std::string seven_bit_bytes(const std::string &msg)
{
    std::string out;
    // Clearing bit 7 turns 0xe9 into 0x69, 'i'.
    for (const char c : msg)
        out += static_cast<char>(c & 0x7f);
    return out + '\0';
}

bool is_prefix(const std::string &s, const std::string &of)
{
    // compare cuts the range to what `of` holds, so an s longer than `of` is unequal, while an
    // empty s is a prefix of everything.
    return of.compare(0, s.size(), s) == 0;
}

// The bytes run from 32 to 126, below 128, so the text loses no bit on the way. A fixed seed
// repeats the same text with the same standard library.
std::string printable_text(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(' ', '~');
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>(byte(gen));
    return s;
}

std::string version_line(const std::string &program)
{
    // SIGWIRE_VERSION must be a string literal, as it is joined to its neighbours at compile time.
    return program + " (sigwire) " SIGWIRE_VERSION "\n";
}

std::string stdout_write_report(const std::string &program, int error)
{
    return program + ": cannot write to standard output: " + std::strerror(error) + "\n";
}

std::string no_ack_report(pid_t server)
{
    return "client: no acknowledgement from pid " + std::to_string(server) + " within 3 s\n";
}

std::string ended_report(pid_t server)
{
    return "client: pid " + std::to_string(server) + " ended without acknowledging\n";
}

std::string cannot_signal_report(pid_t server, int error)
{
    return "client: cannot signal pid " + std::to_string(server) + ": " + std::strerror(error) +
           "\n";
}

std::string trace_report(int error)
{
    return std::string("client: cannot write the trace: ") + std::strerror(error) + "\n";
}

std::string unasked_ack_report(pid_t server)
{
    return "client: pid " + std::to_string(server) +
           " acknowledged a bit this client did not send: nothing sent\n";
}

std::string not_ready_report(pid_t server)
{
    return "client: pid " + std::to_string(server) +
           " would be ended by the bit signals (it does not handle them): nothing sent\n";
}

std::string changed_report(const std::string &msg)
{
    for (std::size_t i = 0; i < msg.size(); ++i) {
        // Without the unsigned char cast, a byte above 127 could be negative and pass the test
        // below. For "ok\xe9" the report names byte 2, 233, received as 105; later bytes are not
        // looked at.
        const int byte = static_cast<unsigned char>(msg[i]);
        if (byte > 127)
            return "client: byte " + std::to_string(i) + " of the message is " +
                   std::to_string(byte) + ", above 127: the server received " +
                   std::to_string(byte & 127) + "\n";
    }
    return "";
}

// Derived from the report itself, so status and report cannot disagree.
int delivered_status(const std::string &msg)
{
    return changed_report(msg).empty() ? 0 : 1;
}

std::string server_write_report(int error)
{
    return std::string("server: cannot write the message: ") + std::strerror(error) + "\n";
}

}  // namespace e2e
