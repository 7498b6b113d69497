# fish completion for corvane-cli

set -l commands info flip convert checksum hash verify resize patch makepatch title delete compress decompress send receive ports save settings
set -l rewriting flip convert checksum resize patch title compress decompress
set -l multi info flip convert checksum hash verify compress decompress
set -l linked send receive ports

complete -c corvane-cli -f
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -l help -d 'the commands'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -l version -d 'the version'

complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a info -d 'show what each file is and its header fields'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a flip -d 'swap the bytes of every pair'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a convert -d 'rewrite images into the byte order v64, z64 or n64'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a checksum -d 'check the boot checksum, --fix repairs it'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a hash -d 'print the checksums of each image'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a verify -d 'look images up in a No-Intro DAT file'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a resize -d 'truncate or pad to a new size in megabits'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a patch -d 'apply a patch to an image'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a makepatch -d 'make a patch from an original and a modified image'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a title -d 'write a new title into the header'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a delete -d 'delete files (asks first)'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a compress -d 'compress images into NAME.Z64'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a decompress -d 'decompress NAME.Z64 into NAME.V64'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a send -d 'send an image or BIOS file to the unit'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a receive -d 'read the unit\'s image into a file'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a ports -d 'list the printer ports, or check one'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a save -d 'what a save file is; convert it between layouts'
complete -c corvane-cli -n "not __fish_seen_subcommand_from $commands" -a settings -d 'list, show or store the settings'

# Files where a command takes files; the operand-less ports and settings take none.
complete -c corvane-cli -n "__fish_seen_subcommand_from $rewriting $multi delete send receive makepatch save" -F
complete -c corvane-cli -n "__fish_seen_subcommand_from $commands" -l help -d 'the command\'s options'

complete -c corvane-cli -n "__fish_seen_subcommand_from $rewriting" -l backup -d 'keep the old contents in NAME.BAK'
complete -c corvane-cli -n "__fish_seen_subcommand_from $rewriting" -l no-backup -d 'keep no backup for this run'
complete -c corvane-cli -n "__fish_seen_subcommand_from $rewriting delete receive" -l yes -d 'answer every question Yes'
complete -c corvane-cli -n "__fish_seen_subcommand_from $rewriting delete receive" -l no -d 'answer every question No'
complete -c corvane-cli -n "__fish_seen_subcommand_from $multi" -s j -x -d 'work on up to N files at once'

complete -c corvane-cli -n "__fish_seen_subcommand_from info hash verify ports" -l json -d 'JSON for scripts'
complete -c corvane-cli -n "__fish_seen_subcommand_from ports" -l probe-all -d 'ask every USB serial terminal for the bridge'
complete -c corvane-cli -n "__fish_seen_subcommand_from convert; and not __fish_seen_subcommand_from save" -l to -x -a 'v64 z64 n64' -d 'the byte order to write'
complete -c corvane-cli -n "__fish_seen_subcommand_from convert verify" -l rename -d 'rename the file to match'
complete -c corvane-cli -n "__fish_seen_subcommand_from checksum" -l fix -d 'write the calculated pair when it differs'
complete -c corvane-cli -n "__fish_seen_subcommand_from verify" -l dat -r -F -d 'the DAT file'
complete -c corvane-cli -n "__fish_seen_subcommand_from verify" -l recursive -d 'folders inside the folders too'
complete -c corvane-cli -n "__fish_seen_subcommand_from verify" -l follow -d 'follow symbolic links in folders'
complete -c corvane-cli -n "__fish_seen_subcommand_from verify" -l missing -d 'list the games no file matched'
complete -c corvane-cli -n "__fish_seen_subcommand_from verify" -l report -r -F -d 'a CSV or JSON report'
complete -c corvane-cli -n "__fish_seen_subcommand_from verify" -l fixdat -r -F -d 'a DAT of the missing games'
complete -c corvane-cli -n "__fish_seen_subcommand_from verify" -l no-cache -d 'no hash cache'
complete -c corvane-cli -n "__fish_seen_subcommand_from verify" -l sort -r -a '(__fish_complete_directories)' -d 'copy verified files into a folder'
complete -c corvane-cli -n "__fish_seen_subcommand_from verify" -l move -d 'move, with --sort'
complete -c corvane-cli -n "__fish_seen_subcommand_from verify" -l order -x -a 'v64 z64 n64' -d 'the order sorted copies are written in'
complete -c corvane-cli -n "__fish_seen_subcommand_from resize" -l mbit -x -a '8 16 32 64 96 128 256' -d 'the new size in megabits'
complete -c corvane-cli -n "__fish_seen_subcommand_from patch" -l ips -r -F -d 'the IPS patch file'
complete -c corvane-cli -n "__fish_seen_subcommand_from makepatch" -l format -x -a 'bps ips' -d 'the patch format'
complete -c corvane-cli -n "__fish_seen_subcommand_from makepatch" -l force -d 'replace an existing PATCH'
complete -c corvane-cli -n "__fish_seen_subcommand_from title" -l set -x -d 'the new title'
complete -c corvane-cli -n "__fish_seen_subcommand_from compress" -l level -x -a '0 1 2 3 4 5 6 7 8 9' -d 'deflate level'
complete -c corvane-cli -n "__fish_seen_subcommand_from compress" -l threads -x -d 'threads for this run'

set -l port_values '0x378\tLPT1 0x278\tLPT2 0x3BC\tLPT3 0x1BC\tTEST virtual:\t"simulated unit in DIR" bridge:/dev/ttyUSB0\t"USB bridge" sc64\tSummerCart64 sc64:/dev/ttyUSB0\t"SummerCart64 on DEVICE" ed64\tEverDrive-64 64drive\t64drive (__fish_complete_path /dev/parport)'
complete -c corvane-cli -n "__fish_seen_subcommand_from send receive" -l port -x -a "$port_values" -d 'the port of this run'
complete -c corvane-cli -n "__fish_seen_subcommand_from ports" -l check -x -a "$port_values" -d 'try contact with the unit on PORT'
complete -c corvane-cli -n "__fish_seen_subcommand_from $linked" -l bios -x -a '1\t"Bung < 1.30" 2\t"Bung > 1.30" 3\tVellum 4\tSPC-64' -d 'the unit\'s BIOS variant'
complete -c corvane-cli -n "__fish_seen_subcommand_from $linked" -l trace -r -F -d 'write every port access to FILE'
complete -c corvane-cli -n "__fish_seen_subcommand_from send" -l on-the-fly -d 'send a compressed image while unpacking it'
complete -c corvane-cli -n "__fish_seen_subcommand_from send" -l no-on-the-fly -d 'unpack a compressed image first'
complete -c corvane-cli -n "__fish_seen_subcommand_from send" -l save-type -x -a 'none eeprom4k eeprom16k sram flashram sram768k sram1m' -d 'a flashcart\'s save type'
complete -c corvane-cli -n "__fish_seen_subcommand_from send" -l tv -x -a 'ntsc pal mpal' -d 'a flashcart\'s TV type'
complete -c corvane-cli -n "__fish_seen_subcommand_from receive" -l size -x -a '64 128 192 256' -d 'the cartridge size in megabits'

complete -c corvane-cli -n "__fish_seen_subcommand_from settings; and __fish_is_nth_token 2" -a 'OutPort DefaultDir CompressionLevel CreateBackups OnTheFly New_BIOS FinishedSound BIOSCODE'

set -l layouts 'cart pj64 mupen64plus retroarch retroarch-parallel'
complete -c corvane-cli -n "__fish_seen_subcommand_from save; and not __fish_seen_subcommand_from info convert" -a 'info convert receive send' -d 'what it is, convert it, or move it to and from a SummerCart64'
complete -c corvane-cli -n "__fish_seen_subcommand_from save" -l image -r -F -d 'the game\'s image: its save type and name'
complete -c corvane-cli -n "__fish_seen_subcommand_from save" -l type -x -a 'eeprom4k eeprom16k sram256k sram768k flash1m sram1m cpak' -d 'the save type of FILE'
complete -c corvane-cli -n "__fish_seen_subcommand_from save" -l from -x -a "$layouts" -d 'the layout of FILE'
complete -c corvane-cli -n "__fish_seen_subcommand_from save" -l to -x -a "$layouts" -d 'the layout to write'
complete -c corvane-cli -n "__fish_seen_subcommand_from save" -l out -r -F -d 'the result\'s name or folder'
complete -c corvane-cli -n "__fish_seen_subcommand_from save" -l rzip -d 'write RetroArch\'s combined file compressed'
complete -c corvane-cli -n "__fish_seen_subcommand_from save" -l yes -d 'replace existing files'
complete -c corvane-cli -n "__fish_seen_subcommand_from save" -l no -d 'keep existing files'
complete -c corvane-cli -n "__fish_seen_subcommand_from save" -l backup -d 'keep a replaced file as NAME.BAK'
complete -c corvane-cli -n "__fish_seen_subcommand_from save" -l no-backup -d 'keep no backup for this run'
complete -c corvane-cli -n "__fish_seen_subcommand_from save" -l port -x -a 'sc64' -d 'the SummerCart64'
