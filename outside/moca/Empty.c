/* The MoCA control library itself: the self test only needs it loaded. */
