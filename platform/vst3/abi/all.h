// Every interface of the layer in one include.
#pragma once

#include "platform/vst3/abi/audio_processor.h"
#include "platform/vst3/abi/base_types.h"
#include "platform/vst3/abi/component.h"
#include "platform/vst3/abi/edit_controller.h"
#include "platform/vst3/abi/events.h"
#include "platform/vst3/abi/funknown.h"
#include "platform/vst3/abi/messages.h"
#include "platform/vst3/abi/parameter_changes.h"
#include "platform/vst3/abi/plug_view.h"
#include "platform/vst3/abi/plugin_base.h"
#include "platform/vst3/abi/stream.h"
#include "platform/vst3/abi/units.h"
#include "platform/vst3/abi/vst_types.h"
