#include <string>
#include <vector>

#include "core/client.h"
#include "core/startup.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    return 0;
}
