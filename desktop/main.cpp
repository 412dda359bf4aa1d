#include "desktop/shell/gtk_shell.hpp"

// The desktop program: takes no arguments (any given are ignored) and runs until its window
// closes.
int main() {
    return kestrune::desktop::run_desktop_app(kestrune::desktop::program_startup_seams());
}
