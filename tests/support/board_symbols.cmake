# Every public name of the board link library, for the checks that read nm
# listings: the library must export each of them, the reset tool none.
set(TARVIK_BOARD_SYMBOLS
    TarvikInit TarvikExit TarvikTimeout TarvikStatus
    com_put_byte com_get_byte com_wait_byte com_put_packet com_get_packet
    putPacket getPacket getProductID readMode pinMode digitalRead digitalWrite analogRead
    analogReadRaw analogWrite servoWrite servoRead readDistance TarvikVersion
    serial options buffer myaddr adr cm ln)
