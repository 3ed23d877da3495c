#include "auth/facade/actions/action_creators.h"
