#include "schema/smart_model.h"
