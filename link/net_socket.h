// Socket helpers of the network hub and of TCP-bridged ports.
#pragma once

#include <sys/socket.h>

// A non-blocking listening socket on host:port; -1 with the reason in `why`.
// `loopback` tells whether only this machine can reach it.
int NetListen(const char* host, int port, bool& loopback, int& boundPort, char* why,
              int whyCapacity);
// "address:port" of a peer ("[address]:port" for IPv6).
void NetPeerName(const sockaddr_storage& peer, char* out, int capacity);
