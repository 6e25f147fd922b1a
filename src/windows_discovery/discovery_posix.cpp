// discovery.h on POSIX: discovery knows only Windows installations; here the
// operands must be given.
#include "windows_discovery/discovery.h"

namespace tavrine::discovery {

Result<Operands> windowsPaths() { return fail("请通过压缩包里的中文脚本运行。"); }

}  // namespace tavrine::discovery
