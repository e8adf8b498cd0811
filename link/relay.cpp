// Placeholder AUX relay: owns the data lock so that the receiver link builds and
// runs; relaying itself is not here yet.
#include "link/relay.h"

namespace {
int g_started = 0;
OsLockHandle g_dataLock = nullptr;
}  // namespace

uint32_t RelayStart() {
  if (g_started) return ERR_MSG_FAILED;
  uint32_t result = OsCreateLock(g_dataLock);
  if (result == 0) g_started = 1;
  return result;
}

uint32_t RelayStop() {
  if (!g_started) return ERR_MSG_FAILED;
  g_started = 0;
  OsDeleteLock(g_dataLock);
  g_dataLock = nullptr;
  return 0;
}

uint32_t RelayOpenPort(int, int, int) { return ERR_COMM; }
uint32_t RelayClosePort() { return ERR_COMM; }
uint32_t RelayReopenPort() { return ERR_COMM; }
void RelayMessage(uint32_t, const void*, int32_t) {}
CommPort* RelayPort() { return nullptr; }

void LockData() {
  if (g_dataLock != nullptr) OsLock(g_dataLock);
}

void UnlockData() {
  if (g_dataLock != nullptr) OsUnlock(g_dataLock);
}
