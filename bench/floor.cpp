// Starts and ends like varnolt (same libraries loaded) but does no work: the benchmarks'
// floor.
#include <QtGlobal>

int main() { return qVersion() == nullptr ? 1 : 0; }
