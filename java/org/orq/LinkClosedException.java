package org.orq;

/**
 * -69 ORQ_ERROR_NO_LINK: the {@link Link} is closed. Every call on a closed Link throws it, and so does a call that
 * was waiting on the Link when another thread closed it.
 */
public class LinkClosedException extends OrqException {
    private static final long serialVersionUID = 1L;

    /** The code this exception stands for. */
    public static final int CODE = -69;

    LinkClosedException(String call) {
        super(CODE, "ORQ_ERROR_NO_LINK", call);
    }
}
