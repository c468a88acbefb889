#include "internal/console/console.h"

int main() { console::Exit(0); }
