#include "app/program/commands.h"

namespace tavisk {

bool HandleCommand(int) { return false; }
void QuickSave() {}
void RunCloseRequest() {}

}  // namespace tavisk
