// Test-only capture of what the code under test writes to fd 1 with write(2).
// Link with -Wl,--wrap=write (the test_write_capture library carries it).
#ifndef TESTS_SUPPORT_OUTPUT_CAPTURE_H
#define TESTS_SUPPORT_OUTPUT_CAPTURE_H

#include <string>

namespace testsupport {

// While an OutputCapture lives, every write(2) to fd 1 made by wrapped code is
// recorded instead of reaching the descriptor: the bytes and the number of calls.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    // Bytes of the successful writes, in order.
    [[nodiscard]] std::string bytes() const;
    // Every write(2) call to fd 1, failed ones included.
    [[nodiscard]] int calls() const;
    // From the k-th write on (k counted from 1 since the capture began), each
    // write fails with EIO and records nothing. 0 never fails.
    void fail_writes_from(int k);
};

}  // namespace testsupport

#endif
