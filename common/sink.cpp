#include "sink.h"

#include "platform.h"

int sinkwrite(sink& to, std::string_view bytes) {
  if (to.mem != nullptr) {
    to.mem->append(bytes);
    return 0;
  }
  if (to.dev != nullptr) return writedev(*to.dev, bytes);
  if (to.file != nullptr) return writetext(*to.file, bytes);
  if (to.console) conwrite(bytes);
  return 0;
}
