#include "support/log.h"

int main(int, char**) {
  corvane::log::init_logging();
  return 0;
}
