// client: sends a message to a server one bit per acknowledgement and traces
// every bit it sends.
#ifndef CLIENT_H
#define CLIENT_H

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include "libqx.h"
#include "peer.h"
#include "program.h"

// The sender's state, shared by main and the SIGUSR1 handler.
typedef struct s_client {
    int mask;        // bit of the current byte sent last: 64 .. 1; 128 before the first
    int count_char;  // index in text of the byte being sent
    int srv_pid;     // the server's process identifier
    int srv_fd;      // its pidfd, -1 where the kernel offers none
    char *text;      // the message itself (argv), read up to its zero byte
    // 1 while the bits go in alternating forms, the first of the message to
    // the server's thread, the next to its process, and so on; 0 when every
    // bit goes to the process (a server of several threads, no pidfd, or a
    // kernel that refuses the thread form).
    int alternate;
    unsigned int bits_sent;      // bits of the message sent so far
    volatile sig_atomic_t done;  // 1 once the zero character has been sent and acknowledged
    // errno of a bit signal that kill(2) could not send, 0 while every one
    // went. The handler records it; main reports it and ends.
    volatile sig_atomic_t kill_error;
    // errno of the first trace line that could not be written whole, 0 while
    // every one was. The transfer goes on; main reports it at the end.
    volatile sig_atomic_t trace_error;
} t_client;

extern t_client client;

// Writes the usage line on standard output; qx_printf's count, -1 when it
// could not be written.
int usage();
void init_client(int pid, char *msg);
// Runs once for the start signal and once per acknowledgement: sends the
// next bit and writes its trace line.
void send_message(int sig_num);
// Sends one bit signal to the server process, in the form given: SIGUSR1
// when c and mask share a bit, else SIGUSR2. Returns false, with errno set,
// when it could not go.
[[nodiscard]] bool send_char(char c, int mask, const t_peer &server, t_form form);

#endif
