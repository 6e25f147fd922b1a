// discovery.h on POSIX: discovery knows only Windows installations; here the
// operands must be given.
#include <string>

#include "windows_discovery/discovery.h"

namespace tavrine::discovery {

Result<Operands> windowsPaths() { return fail(std::string(kUseLauncherText)); }

}  // namespace tavrine::discovery
