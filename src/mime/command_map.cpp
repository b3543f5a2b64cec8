/*
 * Keeps the process-wide content-handler registry in a function-local static. The first request
 * creates a MailcapCommandMap, and that base registry answers every media type with nullptr.
 */
#include "mime/data_source.h"

namespace mailunwrap {

namespace {

std::shared_ptr<CommandMap>& defaultSlot() {
    static std::shared_ptr<CommandMap> slot;
    return slot;
}

}  // namespace

void CommandMap::setDefaultCommandMap(std::shared_ptr<CommandMap> map) { defaultSlot() = std::move(map); }

std::shared_ptr<CommandMap> CommandMap::defaultCommandMap() {
    std::shared_ptr<CommandMap>& slot = defaultSlot();
    // If nullptr was installed, this falls back to a new MailcapCommandMap on the next call.
    if (!slot) slot = std::make_shared<MailcapCommandMap>();
    return slot;
}

std::shared_ptr<ContentHandler> MailcapCommandMap::createDataContentHandler(const std::string&) { return nullptr; }

}  // namespace mailunwrap
