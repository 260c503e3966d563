// A file with the version note 1.2.3.4, for the version checks.
#include "Platform/Shell/VersionNote.h"

KD_VERSION_NOTE("ProductVersion=1.2.3.4\0FileVersion=1.2.3.4");

int main() { return 0; }
