// Starts and ends like varnolt (the same libraries loaded) but does no work: the floor
// that the headless benchmarks measure against.
#ifdef VARNOLT_HAVE_TRAY
#include <QtGlobal>
#endif

int main() {
#ifdef VARNOLT_HAVE_TRAY
    return qVersion() == nullptr ? 1 : 0;
#else
    return 0;
#endif
}
