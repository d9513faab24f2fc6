// The interfaces without a source file of their own anchor their type information here, in the
// shared library, so that a dynamic_cast across component modules sees one type.

#include "platform/media/Extensions.h"
#include "platform/media/ICaptivo.h"
#include "platform/media/ISubtitlesController.h"
#include "platform/media/MediaSource.h"
#include "platform/media/Transform.h"

namespace Rivulo::Platform::Media {

IMediaExtension::~IMediaExtension() = default;
IMFByteStreamHandler::~IMFByteStreamHandler() = default;
IMFMediaSource::~IMFMediaSource() = default;
IMFMediaStream::~IMFMediaStream() = default;
IMFGetService::~IMFGetService() = default;
IMFRateControl::~IMFRateControl() = default;
IMFTransform::~IMFTransform() = default;
ICaptivo::~ICaptivo() = default;
ISubtitlesController::~ISubtitlesController() = default;

}  // namespace Rivulo::Platform::Media
