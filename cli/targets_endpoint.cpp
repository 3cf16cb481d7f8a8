/*
 * Answers a request with a JSON array of target groups, one per entry of the device list. The
 * device file is asked for and listed anew at each request; the handler keeps no list between
 * them.
 */
#include "targets_endpoint.h"

#include "device_config.h"
#include "device_list.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

HttpHandler targetsEndpoint(std::function<QString()> devicesFile)
{
    return [devicesFile = std::move(devicesFile)](const HttpRequest &) {
        HttpResponse response;
        const DeviceList list = listDevices(devicesFile());
        // A list with an error gives status 500; an empty array would tell Prometheus that all
        // printers are gone.
        if (!list.error.isEmpty()) {
            response.status = 500;
            response.body = list.error.toUtf8() + '\n';
            return response;
        }
        QJsonArray groups;
        for (const DeviceEntry &entry : list.entries) {
            QJsonObject labels;
            // Looks in list.file, where the names came from; a second devicesFile() call could
            // name another file.
            if (const DeviceLookup lookup = lookUpDevice(entry.name, list.file); lookup.config) {
                for (const auto &[name, value] : lookup.config->labels)
                    labels.insert(name, value);
            }
            groups.append(QJsonObject{{QStringLiteral("targets"), QJsonArray{entry.name}},
                                      {QStringLiteral("labels"), labels}});
        }
        response.contentType = "application/json";
        response.body = QJsonDocument(groups).toJson(QJsonDocument::Compact) + '\n';
        return response;
    };
}
