/*
 * Function-local static: built on first call, then the same mutex for every caller.
 */
#include "rtc/io_lock.h"

namespace corvane::rtc {

std::mutex& io_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace corvane::rtc
