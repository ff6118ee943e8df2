/*
 * Holds the process's single ConstantState, built on first use.
 */
#include "constant/constant_state.h"

ConstantState& constantState()
{
    static ConstantState state;
    return state;
}
