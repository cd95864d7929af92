#include "app/startup.h"

int main() { return tavolin::run_program(); }
