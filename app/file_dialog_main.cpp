// The file dialog's own process, started by the program beside which it is installed.
#include "desktop/file_dialog_program.h"

int main(int argc, char** argv) { return tavolin::desktop::run_file_dialog_program(argc, argv); }
