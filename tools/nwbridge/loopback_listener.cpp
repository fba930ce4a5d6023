/*
 * Opens a stream or datagram socket on the IPv4 loopback address and publishes the port it was
 * given.
 */
#include "tools/nwbridge/loopback_listener.h"

#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nwbridge {

// The caller owns the descriptor returned; on -1 `bound` keeps its old value.
int bind_loopback(int type, uint16_t port, uint16_t& bound) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (type == SOCK_DGRAM) {
        // Room for the bursts of several stations.
        const int size = 1 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    // For port 0 the system has chosen one by now, and only the socket can tell which.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    bound = ntohs(a.sin_port);
    return fd;
}

// An empty name means that no file is wanted, which counts as success.
bool write_port_file(const std::string& port_file, uint16_t bound) {
    if (port_file.empty()) return true;
    std::ofstream out(port_file);
    out << bound << "\n";
    return static_cast<bool>(out);
}

}  // namespace nwbridge
