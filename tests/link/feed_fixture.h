// Test helpers for the receiver data store: a notification target that records
// what it is told, and record builders.
#pragma once

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "link/gps_feed.h"
#include "tests/support/pty_device.h"
#include "tests/worked_records.h"

namespace feedtest {

// Stands in for the main frame: keeps every notification in order.
class RecordingTarget : public CNotifyTarget {
 public:
  void PostGpsData(uint32_t mid) override {
    std::lock_guard<std::mutex> guard(mutex_);
    mids_.push_back(mid);
  }
  void SetWaitCursor(bool on) override {
    std::lock_guard<std::mutex> guard(mutex_);
    cursor_.push_back(on);
  }
  // The closings (records cleared with nothing new behind them) and the
  // starts of a new history, counted; the pages' notifications as before.
  void PostRecordsCleared(const RecordsCleared& what) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++(what.newHistory ? histories_ : closings_);
    }
    CNotifyTarget::PostRecordsCleared(what);
  }
  int Closings() {
    std::lock_guard<std::mutex> guard(mutex_);
    return closings_;
  }
  int Histories() {
    std::lock_guard<std::mutex> guard(mutex_);
    return histories_;
  }
  void LogWriteFailed(const char* reason) override {
    std::lock_guard<std::mutex> guard(mutex_);
    logFailures_.push_back(reason);
  }
  std::vector<std::string> LogFailures() {
    std::lock_guard<std::mutex> guard(mutex_);
    return logFailures_;
  }
  std::vector<uint32_t> Mids() {
    std::lock_guard<std::mutex> guard(mutex_);
    return mids_;
  }
  std::vector<bool> Cursor() {
    std::lock_guard<std::mutex> guard(mutex_);
    return cursor_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    mids_.clear();
    cursor_.clear();
    closings_ = histories_ = 0;
    logFailures_.clear();
  }
  size_t Count(uint32_t mid) {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t n = 0;
    for (uint32_t m : mids_) n += m == mid;
    return n;
  }
  bool WaitForCount(uint32_t mid, size_t count, int timeoutMs = testsupport::kDefaultTimeoutMs) {
    return testsupport::WaitFor([&] { return Count(mid) >= count; }, timeoutMs);
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> mids_;
  std::vector<bool> cursor_;
  std::vector<std::string> logFailures_;
  int closings_ = 0;
  int histories_ = 0;
};

// Dispatches a development text line as the reader thread would.
inline void DispatchText(const std::string& text) {
  OnDecodedMessage(MID_DEV_TEXT, text.data(), static_cast<int32_t>(text.size()));
}

// A navigation record with recognisable values.
inline NavMsg SampleNav() { return worked::SmallNav(); }

// The wire payload of SampleNav(), MID first.
inline std::vector<uint8_t> SampleNavPayload() {
  using testsupport::PutBe;
  std::vector<uint8_t> p = {MID_NAV};
  PutBe(p, 1, 4);
  PutBe(p, static_cast<uint32_t>(-2), 4);
  PutBe(p, 3, 4);
  PutBe(p, 8, 2);
  PutBe(p, static_cast<uint16_t>(-8), 2);
  PutBe(p, 0, 2);
  p.push_back(4);
  p.push_back(5);
  p.push_back(0);
  PutBe(p, 1200, 2);
  PutBe(p, 123456, 4);
  p.push_back(7);
  p.insert(p.end(), 12, 0);
  return p;
}

}  // namespace feedtest
