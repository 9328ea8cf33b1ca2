#pragma once
// How many threads a run may keep busy at once. The default is the number of
// CPUs this process may run on: its affinity mask, lowered to a cgroup CPU
// quota where one is set. Every pool and worker sizes itself from here, so a
// job given one core by its scheduler starts no threads of its own.

namespace threads {

// The CPUs the process may run on now (at least 1).
unsigned availableCpus();

// The budget: set by setBudget, else availableCpus() (read once).
unsigned budget();

// Sets the budget (0 goes back to the default) and ends the pool threads
// beyond it; not while work runs on the pool.
void setBudget(unsigned n);

}  // namespace threads
