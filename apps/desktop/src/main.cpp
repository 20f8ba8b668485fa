/*
 * Hands control to run() and exits with its result.
 */
#include "app/app.hpp"

int main() { return corvale_desktop::run(); }
