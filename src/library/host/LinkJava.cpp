// Native methods of the Java class org.orq.Link: the handle calls of Links.h,
// with the codes handed back for Link to turn into exceptions (nothing is
// thrown into the JVM here; the calls of Links.h answer every failure with a
// code, so no C++ exception leaves a native).
//
// A Link holds the handle orq_open gave (an int, > 0) and passes it to every
// call; the link table answers a closed or unknown handle with
// ORQ_ERROR_NO_LINK and never gives a handle to a second link, so a stale
// Link can neither reach nor stop another. This file keeps no state.
//
// Any Java thread may call any native at any time, on the same handle too;
// the waits (waitNode0, nextEvent0) block only their own thread and end when
// the link is closed.
#ifdef ORQ_WITH_JNI

#include <jni.h>

#include <cstdint>

#include "host/Links.h"

namespace {

// Node IDs are 1..255 and the list holds each once, so one call always fits.
const int maxComponents = 255;
// The fields nextEvent0 fills, in this order (as Link.nextEvent reads them).
const jsize eventFields = 6;

// The code in the upper half, the value in the lower (as Link.get unpacks it).
jlong packed(int code, int value) {
    return static_cast<jlong>((static_cast<uint64_t>(static_cast<uint32_t>(code)) << 32) |
                              static_cast<uint32_t>(value));
}

}  // namespace

extern "C" {

ORQ_EXPORT jint JNICALL Java_org_orq_Link_open0(JNIEnv* env, jclass cls, jint ownId, jstring connection,
                                                jstring name) {
    (void)cls;
    // Null only with an OutOfMemoryError pending, which Java throws on return.
    const char* connectionChars = env->GetStringUTFChars(connection, nullptr);
    if (!connectionChars) return ERROR_START_DLL;
    const char* nameChars = name ? env->GetStringUTFChars(name, nullptr) : nullptr;
    orq_link link = 0;
    const int code = name && !nameChars ? ERROR_START_DLL : orq_open(connectionChars, ownId, nameChars, &link);
    if (nameChars) env->ReleaseStringUTFChars(name, nameChars);
    env->ReleaseStringUTFChars(connection, connectionChars);
    return code == ERROR_NO ? link : code;
}

ORQ_EXPORT jint JNICALL Java_org_orq_Link_close0(JNIEnv* env, jclass cls, jint handle) {
    (void)env;
    (void)cls;
    return orq_close(handle);
}

ORQ_EXPORT jlong JNICALL Java_org_orq_Link_get0(JNIEnv* env, jclass cls, jint handle, jint node, jint dataId,
                                                jint index) {
    (void)env;
    (void)cls;
    int value = 0;
    const int code = orq_get(handle, node, dataId, index, &value);
    return packed(code, value);
}

ORQ_EXPORT jint JNICALL Java_org_orq_Link_set0(JNIEnv* env, jclass cls, jint handle, jint node, jint dataId,
                                               jint index, jint value) {
    (void)env;
    (void)cls;
    return orq_set(handle, node, dataId, index, value);
}

ORQ_EXPORT jint JNICALL Java_org_orq_Link_waitNode0(JNIEnv* env, jclass cls, jint handle, jint id,
                                                    jint timeoutMs) {
    (void)env;
    (void)cls;
    return orq_wait_node(handle, id, timeoutMs);
}

ORQ_EXPORT jintArray JNICALL Java_org_orq_Link_components0(JNIEnv* env, jclass cls, jint handle) {
    (void)cls;
    int ids[maxComponents];
    int types[maxComponents];
    int size = maxComponents;
    const int code = orq_nodes(handle, ids, types, &size);
    if (code != ERROR_NO) size = 0;
    jint answer[1 + 2 * maxComponents];
    answer[0] = code;
    for (int i = 0; i < size; ++i) {
        answer[1 + 2 * i] = ids[i];
        answer[2 + 2 * i] = types[i];
    }
    const jsize length = 1 + 2 * size;
    // Null with an OutOfMemoryError pending when the JVM has no room.
    jintArray result = env->NewIntArray(length);
    if (!result) return nullptr;
    env->SetIntArrayRegion(result, 0, length, answer);
    if (env->ExceptionCheck()) return nullptr;
    return result;
}

// On 0, fields (Link's own array of eventFields) gets type, node, dataId,
// index, value and timeMs (its bits: Link reads it unsigned).
ORQ_EXPORT jint JNICALL Java_org_orq_Link_nextEvent0(JNIEnv* env, jclass cls, jint handle, jint timeoutMs,
                                                     jintArray fields) {
    (void)cls;
    orq_event event{};
    const int code = orq_next_event(handle, &event, timeoutMs);
    if (code != ERROR_NO) return code;
    const jint answer[eventFields] = {event.type,  event.node,  event.dataId,
                                      event.index, event.value, static_cast<jint>(event.timeMs)};
    env->SetIntArrayRegion(fields, 0, eventFields, answer);
    // The event is taken; only a JVM that cannot write its own array loses it.
    return env->ExceptionCheck() ? ERROR_UNEXPECTED_EXCEPTION : ERROR_NO;
}

ORQ_EXPORT jint JNICALL Java_org_orq_Link_watch0(JNIEnv* env, jclass cls, jint handle, jint node, jint dataId,
                                                 jint index) {
    (void)env;
    (void)cls;
    return orq_watch(handle, node, dataId, index);
}

ORQ_EXPORT jint JNICALL Java_org_orq_Link_unwatch0(JNIEnv* env, jclass cls, jint handle, jint node, jint dataId,
                                                   jint index) {
    (void)env;
    (void)cls;
    return orq_unwatch(handle, node, dataId, index);
}

}  // extern "C"

#endif  // ORQ_WITH_JNI
