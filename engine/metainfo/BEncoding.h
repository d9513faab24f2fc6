#pragma once

// Everything of the bencoding model in one include.

#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/BEncodedValue.h"
#include "engine/metainfo/BEncodingException.h"
#include "engine/metainfo/RawReader.h"
