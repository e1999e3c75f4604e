#include "schema/learn_state.h"
