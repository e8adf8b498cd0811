// The metrics endpoint's poll loop: the listening socket, a wake-up pipe for
// Stop and at most maxClients connections, each reading its request, then
// sending its answer, then draining what the client still sends until it
// closes (so it reads the answer instead of a reset).
#include "link/metrics_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "link/metrics_text.h"
#include "link/net_socket.h"

namespace {

// A client that got its answer has this long to close before it is closed.
constexpr int kDrainMs = 1000;
// After the process ran out of descriptors, the listening socket rests this long.
constexpr int kAcceptPauseMs = 100;

// Deadlines run on the steady clock, so a wall-clock change neither expires nor extends a client.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reading polls for the request, Sending polls for room to write, and Draining reads and discards
// until the client closes.
enum class Phase { Reading, Sending, Draining };

}  // namespace

// `deadline` is absolute NowMs milliseconds, and `sent` is how many bytes of `answer` are already
// out.
struct MetricsServer::Client {
  int fd = -1;
  int64_t deadline = 0;
  Phase phase = Phase::Reading;
  std::string request;
  std::string answer;
  size_t sent = 0;
};

MetricsServer::~MetricsServer() { Stop(); }

bool MetricsServer::Start(const char* host, int port, MetricsSource& source,
                          const MetricsServerOptions& options, char* why, int whyCapacity) {
  // A second Start while running returns true and keeps the first source and options.
  if (Running()) return true;
  bool loopback = true;
  int bound = 0;
  // NetListen reports the port actually bound (the system's choice for 0) and whether only
  // loopback reaches it.
  const int fd = NetListen(host, port, loopback, bound, why, whyCapacity);
  if (fd < 0) return false;
  // The pipe is non-blocking, so Stop's one-byte write can never hang.
  if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::snprintf(why, static_cast<size_t>(whyCapacity),
                  "cannot create the metrics server's wake-up pipe: %s; close other programs or "
                  "raise the open-file limit",
                  std::strerror(errno));
    close(fd);
    return false;
  }
  listenFd_ = fd;
  port_ = bound;
  loopback_ = loopback;
  source_ = &source;
  options_ = options;
  // A maxClients below 1 becomes 1, and a requestLimit of, say, 100 becomes 256.
  options_.maxClients = std::max(1, options_.maxClients);
  options_.requestLimit = std::max(256, options_.requestLimit);
  {
    std::lock_guard<std::mutex> lock(statsLock_);
    stats_ = MetricsServerStats{};
  }
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error& e) {
    std::snprintf(why, static_cast<size_t>(whyCapacity),
                  "cannot start the metrics server's thread: %s; the system is short of "
                  "threads or memory",
                  e.what());
    // The thread never started, so Stop only closes the pipe and the listening socket.
    Stop();
    return false;
  }
  return true;
}

void MetricsServer::Stop() {
  if (thread_.joinable()) {
    const char stop = 's';
    // The byte makes poll return with fds[0] ready, which ends the loop before the join.
    while (write(wakeFds_[1], &stop, 1) < 0 && errno == EINTR) {}
    thread_.join();
  }
  // The descriptors are closed only after the join, so the loop never polls a closed one.
  for (int& fd : wakeFds_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

void MetricsServer::GetStats(MetricsServerStats& stats) const {
  std::lock_guard<std::mutex> lock(statsLock_);
  stats = stats_;
}

void MetricsServer::Loop() {
  // The first `count` slots are live. fds[0] is the wake pipe, fds[1] the listening socket and
  // fds[i+2] client i.
  std::vector<Client> clients(static_cast<size_t>(options_.maxClients));
  std::vector<pollfd> fds(clients.size() + 2);
  int count = 0;
  int64_t acceptPausedUntil = 0;
  for (;;) {
    const int64_t now = NowMs();
    // Clients past their deadline go first.
    for (int i = 0; i < count;) {
      // An expired client is swapped with the last live slot and i is not advanced, so the moved
      // client is checked too. Only one that never got its whole answer counts as timed out.
      if (clients[static_cast<size_t>(i)].deadline > now) {
        ++i;
        continue;
      }
      Client& c = clients[static_cast<size_t>(i)];
      if (c.phase != Phase::Draining) {
        std::lock_guard<std::mutex> lock(statsLock_);
        ++stats_.timedOut;
      }
      close(c.fd);
      // The slot is reset before the swap so the closed client's buffers are freed.
      c = Client{};
      std::swap(clients[static_cast<size_t>(i)], clients[static_cast<size_t>(count - 1)]);
      --count;
    }
    {
      std::lock_guard<std::mutex> lock(statsLock_);
      stats_.clients = count;
    }
    // `wait` is the nearest deadline, or -1 (forever) with no clients. While accepting rests, the
    // end of the pause caps it too.
    int64_t wait = -1;
    for (int i = 0; i < count; ++i) {
      const int64_t left = clients[static_cast<size_t>(i)].deadline - now;
      if (wait < 0 || left < wait) wait = left;
    }
    const bool listening = now >= acceptPausedUntil;
    if (!listening && (wait < 0 || acceptPausedUntil - now < wait)) wait = acceptPausedUntil - now;
    fds[0] = {wakeFds_[0], POLLIN, 0};
    // A descriptor of -1 makes poll ignore the listening socket during the pause.
    fds[1] = {listening ? listenFd_ : -1, POLLIN, 0};
    for (int i = 0; i < count; ++i) {
      const Client& c = clients[static_cast<size_t>(i)];
      const short events = c.phase == Phase::Sending ? POLLOUT : POLLIN;
      fds[static_cast<size_t>(i) + 2] = {c.fd, events, 0};
    }
    const int ready = poll(fds.data(), static_cast<nfds_t>(count + 2),
                           wait < 0 ? -1 : static_cast<int>(std::max<int64_t>(wait, 0) + 1));
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "metrics server: poll failed: %s; the endpoint stops\n",
                   std::strerror(errno));
      break;
    }
    if (ready <= 0) continue;
    // Stop wins even if clients are ready in the same round.
    if (fds[0].revents != 0) break;
    // Clients first, by the poll's indices, closing from the back so none moves
    // before it is handled.
    for (int i = count - 1; i >= 0; --i) {
      const short events = fds[static_cast<size_t>(i) + 2].revents;
      if (events == 0) continue;
      Client& c = clients[static_cast<size_t>(i)];
      bool keep = true;
      if (c.phase == Phase::Sending)
        keep = Send(c);
      else
        keep = Read(c);
      if (!keep) {
        close(c.fd);
        c = Client{};
        std::swap(clients[static_cast<size_t>(i)], clients[static_cast<size_t>(count - 1)]);
        --count;
      }
    }
    // Accepting last keeps new clients out of this round's fds indices.
    if (listening && fds[1].revents != 0 && Accept(clients.data(), count))
      acceptPausedUntil = NowMs() + kAcceptPauseMs;
  }
  for (int i = 0; i < count; ++i) close(clients[static_cast<size_t>(i)].fd);
  std::lock_guard<std::mutex> lock(statsLock_);
  stats_.clients = 0;
}

bool MetricsServer::Accept(Client* clients, int& count) {
  for (;;) {
    // It loops until EAGAIN, draining the whole backlog in one wake-up.
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      // ECONNABORTED means the peer left before being taken; the next one is tried.
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return false;
      // Said once until a connection is taken again: the loop retries every pause.
      if (!acceptFailureTold_)
        std::fprintf(stderr,
                     "metrics server: cannot accept a connection: %s; close other programs or "
                     "raise the open-file limit\n",
                     std::strerror(error));
      acceptFailureTold_ = true;
      return true;
    }
    acceptFailureTold_ = false;
    std::lock_guard<std::mutex> lock(statsLock_);
    ++stats_.accepted;
    // A connection over the limit counts as both accepted and refused, and is closed without a
    // word.
    if (count >= options_.maxClients) {
      ++stats_.refused;
      close(fd);
      continue;
    }
    Client& c = clients[count++];
    c.fd = fd;
    // One deadline from the connection covers reading, answering and sending.
    c.deadline = NowMs() + options_.timeoutMs;
    c.phase = Phase::Reading;
    stats_.clients = count;
  }
}

bool MetricsServer::Read(Client& c) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n == 0) return false;  // the client closed
    // EAGAIN keeps the client until the next poll, and any other error closes it. EINTR also keeps
    // it, returning to poll rather than retrying here.
    if (n < 0) return errno == EINTR ? true : (errno == EAGAIN || errno == EWOULDBLOCK);
    if (c.phase == Phase::Draining) continue;
    // The request never exceeds requestLimit. With a limit of 256, 250 bytes held and 10 read, 6
    // are kept, and n > room forces the answer (a 431 unless the blank line already arrived).
    const size_t room = static_cast<size_t>(options_.requestLimit) - c.request.size();
    c.request.append(buffer, std::min(room, static_cast<size_t>(n)));
    {
      std::lock_guard<std::mutex> lock(statsLock_);
      stats_.peakRequestBytes = std::max<uint64_t>(stats_.peakRequestBytes, c.request.size());
    }
    const bool complete = c.request.find("\r\n\r\n") != std::string::npos ||
                          c.request.find("\n\n") != std::string::npos;
    if (complete || static_cast<size_t>(n) > room) {
      Answer(c);
      // It tries to send at once, since the socket is usually writable.
      return Send(c);
    }
  }
}

void MetricsServer::Answer(Client& c) {
  const bool complete = c.request.find("\r\n\r\n") != std::string::npos ||
                        c.request.find("\n\n") != std::string::npos;
  // The method runs up to the first space, the target up to the next space, CR or LF, and the
  // query is cut off. So "GET /metrics?x=1 HTTP/1.1" gives the path /metrics.
  const size_t methodEnd = c.request.find(' ');
  const std::string method = c.request.substr(0, methodEnd);
  std::string target;
  if (methodEnd != std::string::npos) {
    const size_t targetEnd = c.request.find_first_of(" \r\n", methodEnd + 1);
    target =
        c.request.substr(methodEnd + 1, targetEnd == std::string::npos ? std::string::npos
                                                                       : targetEnd - methodEnd - 1);
  }
  const std::string path = target.substr(0, target.find('?'));
  const char* status = "200 OK";
  const char* type = kMetricsContentType;
  std::string body;
  const char* extra = "";
  {
    std::lock_guard<std::mutex> lock(statsLock_);
    if (!complete) {
      status = "431 Request Header Fields Too Large";
      ++stats_.tooLarge;
    } else if (method != "GET") {
      status = "405 Method Not Allowed";
      extra = "Allow: GET\r\n";
      ++stats_.badMethod;
    } else if (path != "/metrics") {
      status = "404 Not Found";
      ++stats_.notFound;
    } else {
      ++stats_.scrapes;
    }
  }
  // Rendering happens outside statsLock_, so GetStats never waits on a scrape.
  if (std::strncmp(status, "200", 3) == 0) {
    source_->RenderMetrics(body);
  } else {
    type = "text/plain; charset=utf-8";
    body = status + std::string(": the metrics are at GET /metrics\n");
  }
  // The request is answered: what it held is not needed any more.
  std::string().swap(c.request);
  char head[256];
  std::snprintf(head, sizeof head,
                "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%sConnection: "
                "close\r\n\r\n",
                status, type, body.size(), extra);
  c.answer = head;
  c.answer += body;
  c.sent = 0;
  c.phase = Phase::Sending;
}

bool MetricsServer::Send(Client& c) {
  while (c.sent < c.answer.size()) {
    // MSG_NOSIGNAL turns a peer that already closed into EPIPE, which closes the client, instead
    // of SIGPIPE.
    const ssize_t n = send(c.fd, c.answer.data() + c.sent, c.answer.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    c.sent += static_cast<size_t>(n);
  }
  std::string().swap(c.answer);
  // Shutting the write side sends the end of the answer, while reading on lets the client close
  // first, so its unread bytes do not provoke a reset that could discard the answer.
  shutdown(c.fd, SHUT_WR);
  c.phase = Phase::Draining;
  // Draining gets at most kDrainMs and never extends the original deadline.
  c.deadline = std::min(c.deadline, NowMs() + kDrainMs);
  return true;
}
