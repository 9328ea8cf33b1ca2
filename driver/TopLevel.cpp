/*
 * Passes the run's own status through, or reports an escaped exception by kind.
 */
#include "TopLevel.h"

#include <exception>
#include <new>
#include <string>

#include "Messages.h"

int runCatching(RunFn run, int argc, char* argv[]) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base, which would otherwise take it.
        sayFatal("tarvex: out of memory");
    } catch (const std::exception& e) {
        sayFatal(std::string("tarvex: unexpected error: ") + e.what());
    } catch (...) {
        sayFatal("tarvex: unexpected error");
    }
    // Reached only from a handler.
    return 1;
}
