// quorvane: the desktop program.
#include "gui/desktop.h"

int main(int argc, char** argv) {
    return qv::run_desktop(argc, argv);
}
