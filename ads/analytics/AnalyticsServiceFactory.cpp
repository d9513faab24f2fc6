/*
 * Builds services on shared ownership and configures them through their setters before the pointer
 * is returned, so no other thread can see one without its level or data. Logs, clients, secrets
 * and lists are taken by value and moved on.
 */
#include "ads/analytics/AnalyticsServiceFactory.h"

#include <utility>

namespace Orvel::Analytics {

std::shared_ptr<DebugAnalyticsService> AnalyticsServiceFactory::CreateDebugAnalyticsService(EventLevel level) {
    auto service = std::make_shared<DebugAnalyticsService>();
    service->SetLevel(level);
    return service;
}

std::shared_ptr<StoreAnalyticsService> AnalyticsServiceFactory::CreateStoreAnalyticsService(
    EventLevel level, std::shared_ptr<IEventLog> log) {
    auto service = std::make_shared<StoreAnalyticsService>(std::move(log));
    service->SetLevel(level);
    return service;
}

std::shared_ptr<AppCenterAnalyticsService> AnalyticsServiceFactory::CreateAppCenterAnalyticsService(
    EventLevel level, std::string appSecret, std::optional<std::string> countryCode,
    std::shared_ptr<IAppCenterClient> client) {
    auto service = std::make_shared<AppCenterAnalyticsService>(std::move(client));
    service->SetLevel(level);
    // The secret and country code only wait in the service here; the client receives them in
    // OnMainFrameCreated.
    service->SetData(AppCenterAnalyticsServiceData{std::move(appSecret), std::move(countryCode)});
    return service;
}

std::shared_ptr<MultiAnalyticsService> AnalyticsServiceFactory::CreateMultiAnalyticsService(
    std::vector<std::shared_ptr<IAnalyticsService>> serviceList) {
    auto service = std::make_shared<MultiAnalyticsService>();
    // Only the list is handed over: this function sets no level, neither on the new service nor on
    // the ones in the list.
    service->SetData(MultiAnalyticsServiceData{std::move(serviceList)});
    return service;
}

}  // namespace Orvel::Analytics
