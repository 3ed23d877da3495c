; Boot code of a plain MBR (the first 440 bytes of sector 0), put in front of a disk's own
; signature and partition table when an original MBR is generated for a disk.
;
; The BIOS loads sector 0 at 0000:7C00 and jumps to it with the boot drive in DL. The code
; moves itself to 0000:0600 so that the partition's boot sector can take 7C00, finds the
; single active partition entry, reads that partition's first sector (extended read when
; the BIOS offers it, CHS otherwise, five attempts with a reset between them), checks its
; 55AA signature and jumps to it with DS:SI at the partition entry and DL the boot drive.
; Failures print one of three messages and halt. The last three bytes hold the offsets of
; the messages within these 440 bytes, each less 256, so that the printing code reaches
; them with a single byte load (0x0700 + offset after the move).
;
; Build: nasm -f bin -o standard_mbr.bin standard_mbr.asm   (exactly 440 bytes)

bits 16
cpu 386
org 0x0600

boot_drive      equ 0x0500          ; scratch byte below the relocated code
partition_table equ 0x07BE          ; 0x0600 + 446
load_address    equ 0x7C00
load_signature  equ 0x7DFE

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, load_address
    mov ds, ax
    mov es, ax
    sti
    cld
    mov si, load_address
    mov di, 0x0600
    mov cx, 0x0100
    rep movsw
    jmp 0x0000:relocated

relocated:
    mov [boot_drive], dl
    mov bp, partition_table
    mov cx, 4
.find_active:
    cmp byte [bp], 0x80
    je .found
    cmp byte [bp], 0
    jne invalid_table
    add bp, 16
    loop .find_active
    int 0x18                        ; nothing to boot here: let the BIOS try the next device

.found:
    mov si, bp                      ; every entry after the active one must be inactive
.check_rest:
    dec cx
    jz .load
    add si, 16
    cmp byte [si], 0
    jne invalid_table
    jmp .check_rest

.load:
    mov di, 5
.attempt:
    mov ah, 0x41                    ; extended disk services present?
    mov bx, 0x55AA
    mov dl, [boot_drive]
    int 0x13
    jc .chs_read
    cmp bx, 0xAA55
    jne .chs_read
    test cl, 1
    jz .chs_read
    push dword 0                    ; disk address packet: LBA high
    push dword [bp + 8]             ; LBA low: the partition's first sector
    push word 0                     ; buffer segment
    push word load_address          ; buffer offset
    push word 1                     ; one sector
    push word 0x0010                ; packet size
    mov si, sp
    mov ah, 0x42
    mov dl, [boot_drive]
    int 0x13
    lea sp, [si + 16]               ; drop the packet, keep the carry
    jnc .loaded
    jmp .retry
.chs_read:
    mov ax, 0x0201
    mov bx, load_address
    mov cx, [bp + 2]
    mov dh, [bp + 1]
    mov dl, [boot_drive]
    int 0x13
    jnc .loaded
.retry:
    dec di
    jz load_error
    xor ah, ah                      ; reset the drive before the next attempt
    mov dl, [boot_drive]
    int 0x13
    jmp .attempt

.loaded:
    cmp word [load_signature], 0xAA55
    jne missing_os
    mov si, bp
    mov dl, [boot_drive]
    jmp 0x0000:load_address

invalid_table:
    mov al, [message_offsets]
    jmp print
load_error:
    mov al, [message_offsets + 1]
    jmp print
missing_os:
    mov al, [message_offsets + 2]
print:
    mov ah, 0x07
    mov si, ax
.next_char:
    lodsb
    test al, al
    jz halt
    mov bx, 0x0007
    mov ah, 0x0E
    int 0x10
    jmp .next_char
halt:
    hlt
    jmp halt

messages_size equ 24 + 31 + 25
    times 437 - messages_size - ($ - $$) db 0
msg_invalid_table:
    db "Invalid partition table", 0
msg_load_error:
    db "Error loading operating system", 0
msg_missing_os:
    db "Missing operating system", 0
message_offsets:
    db msg_invalid_table - $$ - 256
    db msg_load_error - $$ - 256
    db msg_missing_os - $$ - 256
