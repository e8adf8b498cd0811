// The collector's capture files: one a receiver, checked message by message.
#include "link/collect_sink.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "codec/frame.h"
#include "link/capture_file.h"

namespace {

// Measured in message time: retryAfterNs is compared with the timeNs of later messages, not with a
// clock.
constexpr uint64_t kRetryNs = 30000000000;  // after a failed open or write

// Strict decimal: digits only, no sign, no blanks, within 64 bits.
bool ParseDecimal(std::string_view text, uint64_t& value) {
  // UINT64_MAX has 20 digits, so a longer text cannot fit, and an empty one is no number.
  if (text.empty() || text.size() > 20) return false;
  uint64_t parsed = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Rejects before overflowing: 18446744073709551615 passes, and 18446744073709551616 fails on
    // its last digit.
    if (parsed > (UINT64_MAX - digit) / 10) return false;
    parsed = parsed * 10 + digit;
  }
  value = parsed;
  return true;
}

bool IsRunId(std::string_view text) {
  // Exactly 16 hex digits in either case; the run is later compared as text, so a change of case
  // makes a different run.
  if (text.size() != 16) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A damaged message is told while the count is small, then at each power of
// ten, so a stream of garbage cannot flood the output.
bool WorthTelling(uint64_t count) {
  // Past ten only exact powers of ten pass: 100 divides down to 1 and is told, 150 stops at 15 and
  // is not.
  if (count <= 10) return true;
  while (count % 10 == 0) count /= 10;
  return count == 1;
}

// The text of member `name` in a small JSON object: a string's inside, or a
// number's digits; empty when absent.
std::string_view JsonValue(std::string_view json, std::string_view name) {
  // The first occurrence of the quoted name is taken as the key; a string value ends at the next
  // quote, with no escapes read.
  const std::string quoted = "\"" + std::string(name) + "\"";
  const size_t key = json.find(quoted);
  if (key == std::string_view::npos) return {};
  size_t at = key + quoted.size();
  auto skipBlanks = [&] {
    while (at < json.size() &&
           (json[at] == ' ' || json[at] == '\t' || json[at] == '\n' || json[at] == '\r')) {
      ++at;
    }
  };
  skipBlanks();
  if (at >= json.size() || json[at] != ':') return {};
  ++at;
  skipBlanks();
  // A number is its run of digits, so "last_seq": 42 gives 42; a value starting with a sign is
  // neither digit nor quote and gives empty.
  if (at < json.size() && json[at] >= '0' && json[at] <= '9') {
    size_t end = at;
    while (end < json.size() && json[end] >= '0' && json[end] <= '9') ++end;
    return json.substr(at, end - at);
  }
  if (at >= json.size() || json[at] != '"') return {};
  const size_t end = json.find('"', at + 1);
  if (end == std::string_view::npos) return {};
  return json.substr(at + 1, end - at - 1);
}

std::string UtcStamp(uint64_t timeNs) {
  const time_t seconds = static_cast<time_t>(timeNs / 1000000000);
  struct tm utc = {};
  // Left as this fallback when gmtime_r fails; time 0 formats as 19700101T000000Z.
  char text[32] = "00000000T000000Z";
  if (gmtime_r(&seconds, &utc) != nullptr) std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string Count(const char* what, uint64_t n) { return std::string(what) + std::to_string(n); }

}  // namespace

// One tracked topic prefix: its sequence state, open file and counts, kept until it is evicted or
// the sink is destroyed.
struct CollectSink::Receiver {
  std::string prefix;
  std::string shown;  // Printable(prefix)
  std::string run;
  uint64_t lastSeq = 0;
  std::string state;
  int fd = -1;
  std::string file;       // name of the open file, inside the folder
  uint64_t fileSize = 0;  // bytes of whole records on disk, with the header
  uint64_t fileSlot = 0;  // the roll period the file started in
  uint64_t lastTimeNs = 0;
  uint64_t retryAfterNs = 0;
  // The sink's tick_ at this receiver's last message; the smallest is evicted first.
  uint64_t tick = 0;
  CollectCounts counts;
};

void CollectCounts::Add(const CollectCounts& other) {
  messages += other.messages;
  frames += other.frames;
  bytes += other.bytes;
  lost += other.lost;
  duplicates += other.duplicates;
  damaged += other.damaged;
  unwritten += other.unwritten;
  files += other.files;
}

CollectSink::CollectSink(CollectOptions options, LineHandler onLine)
    : options_(std::move(options)), onLine_(std::move(onLine)) {
  // Evict needs at least one receiver to remove, and Write and OpenFile divide by rollNs, so
  // neither option is left at zero.
  if (options_.maxReceivers == 0) options_.maxReceivers = 1;
  if (options_.rollNs == 0) options_.rollNs = 3600000000000;
}

CollectSink::~CollectSink() {
  for (auto& rx : receivers_) CloseFile(*rx);
}

std::string CollectSink::SafeName(std::string_view prefix) {
  std::string name;
  for (char c : prefix) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes are dropped, not replaced; other bytes outside the plain set, '/' included,
    // become '_'.
    if (byte < 0x20 || byte == 0x7f) continue;
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    name += plain ? c : '_';
    if (name.size() == kNameMax) break;
  }
  // No hidden file, no "." or ".." among the names.
  if (!name.empty() && name[0] == '.') name[0] = '_';
  // A prefix of only control bytes would leave nothing; with the dot rule above, "." becomes "_"
  // and ".." becomes "_.".
  if (name.empty()) name = "_";
  return name;
}

std::string CollectSink::Printable(std::string_view prefix) {
  std::string shown(prefix.substr(0, 200));
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e) c = '?';
  }
  return shown;
}

void CollectSink::Line(const std::string& text) const {
  if (onLine_) onLine_(text);
}

CollectSink::Receiver& CollectSink::Find(std::string_view prefix) {
  // Every lookup advances the tick, so the receiver untouched longest has the smallest one.
  ++tick_;
  for (auto& rx : receivers_) {
    if (rx->prefix == prefix) {
      rx->tick = tick_;
      return *rx;
    }
  }
  // Makes room before adding, so at most maxReceivers are ever tracked.
  if (receivers_.size() >= options_.maxReceivers) Evict();
  auto rx = std::make_unique<Receiver>();
  rx->prefix = std::string(prefix);
  rx->shown = Printable(prefix);
  rx->tick = tick_;
  receivers_.push_back(std::move(rx));
  return *receivers_.back();
}

void CollectSink::Evict() {
  auto quietest = std::min_element(receivers_.begin(), receivers_.end(),
                                   [](const auto& a, const auto& b) { return a->tick < b->tick; });
  Receiver& rx = **quietest;
  CloseFile(rx);
  // Told while few; a stream of new prefixes is told at each power of ten.
  if (WorthTelling(++evicted_)) {
    Line(rx.shown + ": closed to make room: more than " + std::to_string(options_.maxReceivers) +
         " receivers at once (raise --max-receivers; " + std::to_string(evicted_) +
         " closed so far)");
  }
  // Its counts move to gone_ before the receiver is destroyed, so totals() still includes them.
  gone_.Add(rx.counts);
  receivers_.erase(quietest);
}

void CollectSink::OnStatus(std::string_view prefix, const uint8_t* payload, size_t size) {
  if (closed_ || size == 0) return;  // empty: a retained status being cleared
  const std::string_view json(reinterpret_cast<const char*>(payload), size);
  const std::string_view state = JsonValue(json, "state");
  // Checked before Find, so a status with any other state creates no receiver and counts as no
  // activity.
  if (state != "online" && state != "offline") return;
  Receiver& rx = Find(prefix);
  // A clean goodbye names the run's last frames message: what never came of
  // it is missing too, though no later message shows the gap.
  uint64_t lastSeq = 0;
  // Only a goodbye of the tracked run with a valid last_seq beyond the last seq taken adds to
  // lost: lastSeq 40 and last_seq 43 count 3.
  if (state == "offline" && !rx.run.empty() && JsonValue(json, "run") == rx.run &&
      ParseDecimal(JsonValue(json, "last_seq"), lastSeq) && lastSeq > rx.lastSeq) {
    const uint64_t missing = lastSeq - rx.lastSeq;
    rx.counts.lost += missing;
    Line(rx.shown + ": " + std::to_string(missing) +
         " messages missing before the publisher's goodbye (the publisher or the broker dropped "
         "them)");
    rx.lastSeq = lastSeq;
  }
  if (rx.state == state) return;
  rx.state = std::string(state);
  Line(rx.shown + " " + rx.state);
}

void CollectSink::OnFrames(std::string_view prefix, const CollectProps& props,
                           const uint8_t* payload, size_t size) {
  if (closed_) return;
  Receiver& rx = Find(prefix);
  uint64_t seq = 0;
  uint64_t timeNs = 0;
  // seq counts from 1, so 0 is as damaged as a missing or non-decimal property.
  if (!ParseDecimal(props.seq, seq) || seq == 0 || !ParseDecimal(props.t, timeNs) ||
      !IsRunId(props.run)) {
    if (WorthTelling(++rx.counts.damaged)) {
      Line(rx.shown + ": a frames message without valid seq, t and run properties skipped (" +
           std::to_string(rx.counts.damaged) + " damaged so far)");
    }
    return;
  }
  // A new run restarts the sequence; its first message gets no gap or duplicate check, whatever
  // its seq.
  if (props.run != rx.run) {
    if (!rx.run.empty()) Line(rx.shown + ": new publisher run " + std::string(props.run));
    rx.run = std::string(props.run);
    rx.lastSeq = 0;  // messages of a run from before the first one seen are not counted
  } else if (seq <= rx.lastSeq) {
    ++rx.counts.duplicates;
    return;
  } else if (seq > rx.lastSeq + 1) {
    // E.g. lastSeq 7 and seq 10: messages 8 and 9 are missing, 2 lost.
    const uint64_t missing = seq - rx.lastSeq - 1;
    rx.counts.lost += missing;
    Line(rx.shown + ": " + std::to_string(missing) + " messages missing before seq " +
         std::to_string(seq) + " (the publisher or the broker dropped them)");
  }
  rx.lastSeq = seq;
  // A capture's times never go back, whatever the publisher's clock does.
  timeNs = std::max(timeNs, rx.lastTimeNs);

  if (!check_) check_ = std::make_unique<FrameReceiver>();
  // Reset for every payload, so a frame cut at the end of one message never joins bytes of the
  // next.
  FrameReceiverInit(*check_, FramePort::Gps);
  // Bytes beyond kMaxPayload are never fed; they then show up as the difference between good and
  // size.
  const int count = static_cast<int>(std::min(size, kMaxPayload));
  size_t good = 0;  // frame bytes found
  uint64_t frames = 0;
  bool written = true;
  // Whole frames only, at most one record's worth at a time.
  std::vector<uint8_t>& out = scratch_;
  out.clear();
  auto flush = [&] {
    if (out.empty()) return;
    if (!Write(rx, timeNs, out.data(), out.size())) written = false;
    out.clear();
  };
  for (int at = 0; at < count;) {
    bool frameDone = false;
    at += FrameReceiverFeedBytes(*check_, payload + at, count - at, frameDone);
    if (!frameDone) continue;
    // The frame's whole length, payload plus kFrameOverhead; its bytes end at the offset the feed
    // stopped at, which is what the copy below takes.
    const size_t length = static_cast<size_t>(check_->length) + kFrameOverhead;
    // Starts a new record before the batch would pass kCaptureMaxRead; a lone larger frame still
    // goes out as one record, since flushing an empty batch does nothing.
    if (out.size() + length > kCaptureMaxRead) flush();
    out.insert(out.end(), payload + at - length, payload + at);
    good += length;
    ++frames;
  }
  flush();
  // Everything not in a whole frame counts: leading garbage, a cut last frame, or bytes past
  // kMaxPayload.
  if (good != size) {
    if (WorthTelling(++rx.counts.damaged)) {
      Line(rx.shown + ": seq " + std::to_string(seq) + ": " + std::to_string(size - good) + " of " +
           std::to_string(size) + " bytes are not whole frames, skipped (" +
           std::to_string(rx.counts.damaged) + " damaged so far)");
    }
  }
  // A message with no whole frame adds nothing but its damaged count.
  if (frames == 0) return;
  // One failed record marks the whole message unwritten, even if earlier records of it reached the
  // file.
  if (!written) {
    ++rx.counts.unwritten;
    return;
  }
  ++rx.counts.messages;
  rx.counts.frames += frames;
  rx.counts.bytes += good;
}

bool CollectSink::Write(Receiver& rx, uint64_t timeNs, const uint8_t* bytes, size_t size) {
  const uint64_t record = kCaptureRecordHeaderSize + size;
  // Rolls when the time leaves the file's period (with hourly periods, 10:59:59 and 11:00:00 land
  // in different files) or the record would pass maxSize. A file holding only its header is never
  // rolled for size.
  if (rx.fd >= 0 && (timeNs / options_.rollNs != rx.fileSlot ||
                     (rx.fileSize + record > options_.maxSize &&
                      rx.fileSize > static_cast<uint64_t>(kCaptureHeaderSize)))) {
    CloseFile(rx);
  }
  if (rx.fd < 0) {
    if (timeNs < rx.retryAfterNs || !OpenFile(rx, timeNs)) return false;
  }
  uint8_t header[kCaptureRecordHeaderSize];
  CaptureRecordHeader(timeNs, bytes, static_cast<uint32_t>(size), 0, header);
  struct iovec parts[2] = {{header, sizeof header}, {const_cast<uint8_t*>(bytes), size}};
  size_t done = 0;
  // writev may take less than asked: if the first call took the header and 40 payload bytes, the
  // next call resumes at payload offset 40.
  while (done < record) {
    // Skips what the earlier writes took of the two parts.
    struct iovec left[2];
    int n = 0;
    size_t skip = done;
    for (const auto& part : parts) {
      if (skip >= part.iov_len) {
        skip -= part.iov_len;
        continue;
      }
      left[n++] = {static_cast<uint8_t*>(part.iov_base) + skip, part.iov_len - skip};
      skip = 0;
    }
    const ssize_t wrote = ::writev(rx.fd, left, n);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const std::string why = wrote < 0 ? std::strerror(errno) : "nothing written";
      Line(rx.shown + ": cannot write " + rx.file + ": " + why +
           "; the file is cut back to its last whole record and a new one is tried in 30 s "
           "(free space on the disk or check the folder)");
      // Cuts the partial record off at fileSize, the end of the last whole record.
      if (::ftruncate(rx.fd, static_cast<off_t>(rx.fileSize)) != 0) {}
      CloseFile(rx);
      rx.retryAfterNs = timeNs + kRetryNs;
      failed_ = true;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  // fileSize moves only after the whole record is on disk, so it always marks a record boundary to
  // cut back to.
  rx.fileSize += record;
  rx.lastTimeNs = timeNs;
  return true;
}

bool CollectSink::OpenFile(Receiver& rx, uint64_t timeNs) {
  const std::string base = SafeName(rx.prefix) + "-" + UtcStamp(timeNs);
  // Never replaces a file: two receivers whose names read alike, or two files
  // of one receiver within a second, get a number behind the time.
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const std::string name =
        base + (attempt == 1 ? std::string() : "-" + std::to_string(attempt)) + ".krelcap";
    const std::string path = options_.dir + "/" + name;
    // O_EXCL makes an existing name fail with EEXIST rather than be replaced, and O_NOFOLLOW
    // refuses a symbolic link at that name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      Line(rx.shown + ": cannot create " + path + ": " + std::strerror(errno) +
           "; tried again in 30 s (check that the folder exists and is writable)");
      rx.retryAfterNs = timeNs + kRetryNs;
      failed_ = true;
      return false;
    }
    uint8_t header[kCaptureHeaderSize];
    CaptureHeader(header);
    // A header that does not go whole leaves no file behind: it is closed and unlinked, and the
    // next try waits kRetryNs.
    if (::write(fd, header, sizeof header) != static_cast<ssize_t>(sizeof header)) {
      Line(rx.shown + ": cannot write " + path + ": " +
           (errno != 0 ? std::strerror(errno) : "short write") +
           "; tried again in 30 s (free space on the disk)");
      ::close(fd);
      ::unlink(path.c_str());
      rx.retryAfterNs = timeNs + kRetryNs;
      failed_ = true;
      return false;
    }
    rx.fd = fd;
    rx.file = name;
    rx.fileSize = kCaptureHeaderSize;
    // The roll period is fixed from the first record's time; Write compares each later record's
    // period against it.
    rx.fileSlot = timeNs / options_.rollNs;
    ++rx.counts.files;
    Line(rx.shown + ": new file " + name);
    return true;
  }
  Line(rx.shown + ": cannot create a file named " + base +
       ".krelcap: a thousand already exist; tried again in 30 s (move old captures away)");
  rx.retryAfterNs = timeNs + kRetryNs;
  failed_ = true;
  return false;
}

void CollectSink::CloseFile(Receiver& rx) {
  if (rx.fd < 0) return;
  if (::close(rx.fd) != 0) {
    Line(rx.shown + ": closing " + rx.file + " failed: " + std::strerror(errno) +
         " (check the disk; the file may miss its last records)");
    failed_ = true;
  }
  rx.fd = -1;
}

void CollectSink::Close() {
  if (closed_) return;
  closed_ = true;
  for (auto& rx : receivers_) {
    CloseFile(*rx);
    // A receiver that never had a file and saw nothing damaged or repeated gets no line of its
    // own.
    if (rx->counts.files == 0 && rx->counts.damaged == 0 && rx->counts.duplicates == 0) continue;
    Line(rx->shown + ": " + Describe(rx->counts));
  }
  Line("in all: " + Describe(totals()));
}

std::string CollectSink::Describe(const CollectCounts& c) {
  return Count("", c.messages) + " messages, " + Count("", c.frames) + " frames, " +
         Count("", c.bytes) + " bytes in " + Count("", c.files) + " files; " +
         Count("lost ", c.lost) + ", " + Count("duplicates ", c.duplicates) + ", " +
         Count("damaged ", c.damaged) + ", " + Count("unwritten ", c.unwritten);
}

CollectCounts CollectSink::totals() const {
  CollectCounts all = gone_;
  for (const auto& rx : receivers_) all.Add(rx->counts);
  return all;
}
