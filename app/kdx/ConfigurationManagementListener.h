#pragma once

namespace pavo_kdx {

// Makes and posts the diagnostics report when a control point asks the
// ConfigurationManagement service for it (GenKDXData). The service ignores
// the result: the report's own channel tells whether it went out.
class ConfigurationManagementListener
{
public:
    virtual bool genKdxDataBlob() = 0;
    virtual ~ConfigurationManagementListener() {}
};

} // namespace pavo_kdx
