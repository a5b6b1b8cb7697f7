/*
 * Keeps the SIM PIN as one item of the desktop keyring, through the blocking calls of libsecret.
 * Load, Save and Clear all begin with Connect, which gives up before any D-Bus call when no
 * session bus is known. Load and Clear then walk the items FindItems returns, while Save writes
 * into the default collection. Items are found again only by schema and attribute, so both sides
 * take these from PinSchema and PinAttributes. No state is held between calls, and the smart
 * pointers release what each call obtained on every return path.
 */
#include "pemro/connection/pinstore.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <libsecret/secret.h>

#include "log/log.h"

namespace pemro {

namespace {

const SecretSchema& PinSchema()
{
    static const SecretSchema schema = [] {
        // Zeroing the struct matters: the null name left in attributes[1] ends the attribute list
        // for libsecret.
        SecretSchema s{};
        s.name = "org.vorel.brimdesk.SimPin";
        // With no flags set, a search matches the schema name as well as the attribute, so
        // changing the name would hide PINs already stored.
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "key";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return schema;
}

constexpr const char* kPinKey = "CPIN_pin";
constexpr const char* kPinLabel = "PEMRO SIM PIN";

// unique_ptr skips its deleter for null, so a null result from libsecret can be wrapped as it is.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The list owns a reference to each item. Item pointers taken from its nodes are borrowed and must
// not be unreferenced or outlive the list.
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

// Collects the GError of one call and frees it.
class ErrorSlot {
public:
    // GLib wants the GError pointer null when a call begins, so a slot may be passed to a second
    // call only if the first left it unset.
    GError** out() { return &raw_; }
    bool set() const { return raw_ != nullptr; }
    std::string text() const { return raw_ && raw_->message ? raw_->message : "unknown error"; }
    ~ErrorSlot()
    {
        if (raw_)
            g_error_free(raw_);
    }

private:
    GError* raw_ = nullptr;
};

// Without a known session bus GLib would try to launch one (and with it a keyring that may want a
// password): only a bus that is already there is used.
bool SessionBusKnown()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A non-empty address is taken at its word; if nothing answers there, Connect reports the
    // error.
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat st {};
    const std::string bus = std::string(runtime) + "/bus";
    // The path must be a socket: a missing entry or a plain file of that name counts as no bus.
    return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The Secret Service with a session for passing secrets; null (and logged) when there is none.
ObjectPtr<SecretService> Connect(const char* what)
{
    // This test has to come before secret_service_get_sync, which is what would make GLib look for
    // a bus.
    if (!SessionBusKnown()) {
        LOG_WRN("SIM PIN ", what, ": no keyring (no session bus)");
        return nullptr;
    }
    ErrorSlot error;
    ObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service)
        LOG_WRN("SIM PIN ", what, ": no keyring (", error.text(), ")");
    return service;
}

TablePtr PinAttributes()
{
    return TablePtr(secret_attributes_build(&PinSchema(), "key", kPinKey, nullptr));
}

// Every stored PIN item, locked or not; unlocking is never asked for.
ItemList FindItems(SecretService* service, SecretSearchFlags flags, ErrorSlot& error)
{
    TablePtr attributes = PinAttributes();
    // Without SECRET_SEARCH_ALL at most one match would come back, and Clear could leave a
    // duplicate behind. As SECRET_SEARCH_UNLOCK is not passed, locked items are returned still
    // locked.
    return ItemList(secret_service_search_sync(service, &PinSchema(), attributes.get(),
                                               static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags),
                                               nullptr, error.out()));
}

} // namespace

PinStoreResult SecretPinStore::Load(std::string& pin)
{
    // Emptied first, so the caller never keeps an older PIN whichever way this returns.
    pin.clear();
    ObjectPtr<SecretService> service = Connect("not read");
    if (!service)
        return PinStoreResult::NotStored;
    ErrorSlot error;
    ItemList items = FindItems(service.get(), SECRET_SEARCH_LOAD_SECRETS, error);
    // A null list is also the normal answer for no match, so failure is told by the error and not
    // by the pointer.
    if (error.set()) {
        LOG_WRN("SIM PIN not read: the keyring failed (", error.text(), ")");
        return PinStoreResult::Failed;
    }
    bool locked = false;
    for (GList* node = items.get(); node; node = node->next) {
        SecretItem* item = static_cast<SecretItem*>(node->data);
        // A locked item does not end the search, since an unlocked one further on can still supply
        // the PIN.
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        ValuePtr value(secret_item_get_secret(item));
        if (!value)
            continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        // The bytes belong to value, which is released on return, so they are copied out here by
        // their length.
        pin.assign(bytes, length);
        return PinStoreResult::Stored;
    }
    if (locked) {
        LOG_WRN("SIM PIN not read: the keyring is locked");
        return PinStoreResult::NotStored;
    }
    // With no items at all the result is Stored and an empty pin; a single locked item gives
    // NotStored instead.
    return PinStoreResult::Stored;
}

PinStoreResult SecretPinStore::Save(const std::string& pin)
{
    ObjectPtr<SecretService> service = Connect("not stored");
    if (!service)
        return PinStoreResult::NotStored;
    ErrorSlot error;
    ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    // Null without an error means the default alias points to no collection, so the error is
    // tested before the pointer.
    if (error.set()) {
        LOG_WRN("SIM PIN not stored: the keyring failed (", error.text(), ")");
        return PinStoreResult::Failed;
    }
    // Creating or unlocking a collection would ask the user for a password.
    if (!collection) {
        LOG_WRN("SIM PIN not stored: the keyring has no default collection");
        return PinStoreResult::NotStored;
    }
    if (secret_collection_get_locked(collection.get())) {
        LOG_WRN("SIM PIN not stored: the keyring is locked");
        return PinStoreResult::NotStored;
    }
    ValuePtr value(secret_value_new(pin.data(), static_cast<gssize>(pin.size()), "text/plain"));
    TablePtr attributes = PinAttributes();
    // SECRET_ITEM_CREATE_REPLACE overwrites an item with the same attributes, so saving 1234 and
    // then 5678 leaves one item holding 5678.
    ObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), &PinSchema(), attributes.get(),
                                                       kPinLabel, value.get(), SECRET_ITEM_CREATE_REPLACE,
                                                       nullptr, error.out()));
    if (!item) {
        LOG_WRN("SIM PIN not stored: the keyring failed (", error.text(), ")");
        return PinStoreResult::Failed;
    }
    return PinStoreResult::Stored;
}

PinStoreResult SecretPinStore::Clear()
{
    ObjectPtr<SecretService> service = Connect("not cleared");
    if (!service)
        return PinStoreResult::NotStored;
    ErrorSlot error;
    // Deleting needs no secrets, so none are requested from the keyring.
    ItemList items = FindItems(service.get(), SECRET_SEARCH_NONE, error);
    if (error.set()) {
        LOG_WRN("SIM PIN not cleared: the keyring failed (", error.text(), ")");
        return PinStoreResult::Failed;
    }
    bool locked = false;
    for (GList* node = items.get(); node; node = node->next) {
        SecretItem* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        // A fresh slot for each deletion keeps its error apart from that of the search.
        ErrorSlot deleteError;
        if (!secret_item_delete_sync(item, nullptr, deleteError.out())) {
            LOG_WRN("SIM PIN not cleared: the keyring failed (", deleteError.text(), ")");
            return PinStoreResult::Failed;
        }
    }
    if (locked) {
        LOG_WRN("SIM PIN not cleared: the keyring is locked");
        return PinStoreResult::NotStored;
    }
    // An empty list also ends here, so clearing when nothing is stored succeeds.
    return PinStoreResult::Stored;
}

} // namespace pemro
