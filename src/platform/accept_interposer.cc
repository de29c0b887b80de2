// The C library's accept() and accept4() replaced, for the whole process,
// by the accept filter's (see accept_filter.h). Linked only into programs
// that ask for it; AcceptFilter::InForce tells whether it is in force.
#include <sys/socket.h>

#include "platform/accept_filter.h"

extern "C" {

int lusync_filtered_accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
  return LURNA::platform::FilteredAccept(fd, address, length, flags);
}

int lusync_filtered_accept(int fd, sockaddr* address, socklen_t* length) {
  return LURNA::platform::FilteredAccept(fd, address, length, 0);
}

int accept(int fd, sockaddr* address, socklen_t* length) __attribute__((alias("lusync_filtered_accept")));
int accept4(int fd, sockaddr* address, socklen_t* length, int flags) __attribute__((alias("lusync_filtered_accept4")));

}  // extern "C"
