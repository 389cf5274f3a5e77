#include "common/playback.h"

playback_state playback;
