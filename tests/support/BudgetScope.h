#pragma once
// Sets the thread budget for one scope and goes back to the default after it.

#include "ThreadBudget.h"

namespace testsupport {

class BudgetScope {
  public:
    explicit BudgetScope(unsigned n) { threads::setBudget(n); }
    ~BudgetScope() { threads::setBudget(0); }
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;
};

}  // namespace testsupport
