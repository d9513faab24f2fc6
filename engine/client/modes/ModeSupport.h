#pragma once

// What the modes' sources use of the torrent's parts, which the view hands out by reference.

#include "engine/client/ConnectionEventArgs.h"
#include "engine/client/IDiskManager.h"
#include "engine/client/TorrentSettings.h"
#include "engine/client/choking/IUnchoker.h"
#include "engine/client/choking/InactivePeerManager.h"
#include "engine/client/peers/PeerManager.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/core/ConnectionMonitor.h"
#include "engine/core/EngineSettings.h"
#include "engine/core/EventArgs.h"
#include "engine/core/MainLoop.h"
#include "engine/core/RateLimiterGroup.h"
#include "engine/metainfo/BitField.h"
#include "engine/metainfo/Torrent.h"
#include "engine/tracker/TrackerManager.h"
