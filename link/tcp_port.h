// Ports behind a TCP bridge (ser2net and the like): a ports-folder entry
// "COM<n>" that is a regular file whose first line is tcp://HOST:PORT.
#pragma once

constexpr int kTcpHostSize = 128;

// True when the entry at `path` is such a file; host and port are filled.
bool CommReadTcpBridge(const char* path, char* host, int hostCapacity, int& port);
// A non-blocking, close-on-exec TCP connection to host:port, made within
// timeoutMs; the descriptor, or -1 with errno set.
int CommConnectTcp(const char* host, int port, int timeoutMs);
