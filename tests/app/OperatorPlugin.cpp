// The Qt input plugin that brings CScriptedOperator into the real program.
#include <QGenericPlugin>

#include "tests/app/CScriptedOperator.h"

class OperatorPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "OperatorPlugin.json")
public:
    // Qt owns what this makes, and deletes it with the application.
    QObject* create(const QString& key, const QString&) override {
        return key == u"zelkoperator" ? new CScriptedOperator : nullptr;
    }
};

#include "OperatorPlugin.moc"
