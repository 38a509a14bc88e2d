#include "modules/electric_piano/mallet_tw4.h"

#include "modules/modal/mallet.h"
#include "platform/text.h"

module_record* create_mallet_tw4(const char* init)
{
    char rate[64] = "";
    char blockSize[64] = "";
    char name[64] = "";
    platform::scanC(init ? init : "", "%63s %63s %63s", rate, blockSize, name);
    // The words keep their order: the sample rate comes first, as every module reads it.
    char line[256];
    platform::formatC(line, sizeof line, "%s %s 500 1 %s", rate, blockSize, name);
    return newMalletModule(line, 1);
}
